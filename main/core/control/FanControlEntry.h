#pragma once

#include <cstdint>
#include <string>

// How one poll decided to drive one fan, as the snapshot shows it.
struct FanControlEntry {
    std::string mode;
    std::string controlDetail;
    std::int64_t computedTargetRpm = 0;

    bool operator==(const FanControlEntry&) const = default;
};
