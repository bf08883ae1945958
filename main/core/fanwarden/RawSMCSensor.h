#pragma once

#include "support/JsonValue.h"

#include <optional>
#include <string>

// One temperature sensor as the engine reports it.
struct RawSMCSensor {
    std::string key; // an SMC key, or "TC_AVG" for the CPU average
    std::string name;
    std::string group;
    std::string icon;
    std::string type; // four characters as the SMC gives them, trailing space included ("flt ")
    double celsius = 0;
    double fahrenheit = 0;

    // Nothing unless every member is present with its JSON kind; extra members are ignored.
    static std::optional<RawSMCSensor> fromJson(const JsonValue& json);

    bool operator==(const RawSMCSensor&) const = default;
};
