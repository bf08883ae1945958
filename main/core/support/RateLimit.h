#pragma once

#include "support/Clock.h"

#include <cstddef>
#include <deque>

// Allows an action at most `count` times within any `windowSeconds`; a refused attempt is
// not counted, so the action is allowed again as soon as the oldest one leaves the window.
class RateLimit {
  public:
    RateLimit(const Clock& clock, std::size_t count, double windowSeconds);

    // True, and counted, when the action may run now.
    bool tryAcquire();

  private:
    const Clock& clock_;
    std::size_t count_;
    double windowSeconds_;
    std::deque<double> recent_; // monotonic times of the allowed ones, oldest first
};
