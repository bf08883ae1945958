#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The curve a fan followed in one poll: the sensors it reads, how their readings combine, the
// smoothed reading the curve ran on and the curve's ends, all in °C.
struct CurveReading {
    std::vector<std::string> sensorKeys;
    std::string combine;
    double readingC = 0;
    double minTemp = 0;
    double maxTemp = 0;

    bool operator==(const CurveReading&) const = default;
};

// How one poll decided to drive one fan, as the snapshot shows it.
struct FanControlEntry {
    std::string mode;
    std::string controlDetail;
    std::int64_t computedTargetRpm = 0;
    std::optional<CurveReading> curve{}; // for a fan on a curve

    bool operator==(const FanControlEntry&) const = default;
};
