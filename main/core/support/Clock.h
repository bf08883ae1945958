#pragma once

// Time as the control code sees it, so tests can set it.
class Clock {
  public:
    virtual ~Clock() = default;

    // Wall-clock time: seconds since 1970-01-01 00:00 UTC.
    virtual double secondsSinceEpoch() const = 0;
    // Seconds from an arbitrary fixed point; never goes back.
    virtual double monotonicSeconds() const = 0;
};
