/*
 * Reads the system and steady clocks and returns each as fractional seconds since that clock's own
 * epoch, through one shared template.
 */
#include "support/SystemClock.h"

#include <chrono>

namespace {

template <typename TimePoint> double secondsOf(TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace

double SystemClock::secondsSinceEpoch() const {
    return secondsOf(std::chrono::system_clock::now());
}

double SystemClock::monotonicSeconds() const {
    return secondsOf(std::chrono::steady_clock::now());
}
