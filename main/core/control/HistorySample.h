#pragma once

#include <cstdint>

// One point of the short temperature history.
struct HistorySample {
    double timestamp; // seconds since 1970-01-01 00:00 UTC
    double tempC;     // the status-item sensor, one decimal
    std::int64_t rpm; // the status-item fan's actual speed, 0 without fans

    bool operator==(const HistorySample&) const = default;
};
