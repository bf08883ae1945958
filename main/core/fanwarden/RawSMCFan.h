#pragma once

#include "support/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>

// One fan as the engine reports it.
struct RawSMCFan {
    std::int64_t index = 0;
    std::string name;
    std::int64_t actualRpm = 0;
    std::int64_t minRpm = 0;
    std::int64_t maxRpm = 0;
    std::int64_t targetRpm = 0;
    std::string mode; // "Auto" or "Constant"

    // Nothing unless every member is present with its JSON kind; extra members are ignored.
    static std::optional<RawSMCFan> fromJson(const JsonValue& json);

    bool operator==(const RawSMCFan&) const = default;
};
