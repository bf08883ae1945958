#pragma once

#include "support/Clock.h"

// A clock that only moves when told to; both readings move together.
class FakeClock : public Clock {
  public:
    explicit FakeClock(double secondsSinceEpoch = 1'700'000'000.0) : epoch_(secondsSinceEpoch) {}

    double secondsSinceEpoch() const override { return epoch_; }
    double monotonicSeconds() const override { return monotonic_; }

    void advance(double seconds) {
        epoch_ += seconds;
        monotonic_ += seconds;
    }
    // A wall-clock change (the user sets the time); the monotonic reading stays.
    void setSecondsSinceEpoch(double seconds) { epoch_ = seconds; }

  private:
    double epoch_;
    double monotonic_ = 1000.0;
};
