#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// How one fan is driven: "Auto" (left to the system), "Constant" (held at rpm) or "Sensor"
// (a curve from minTemp to maxTemp driven by sensorKey, or by the hottest or the average of
// sensorKeys). Fields the mode does not use are carried along untouched, so a rule read from a
// file is written back as it was.
struct FanRule {
    // The curve a "Sensor" rule follows when it names no temperatures.
    static constexpr double kDefaultMinTemp = 60.0;
    static constexpr double kDefaultMaxTemp = 85.0;

    std::string mode = "Auto";
    // Spelled out so designated initialisers may leave them out without a warning.
    std::optional<std::int64_t> rpm = std::nullopt;
    std::optional<std::string> sensorKey = std::nullopt;
    std::optional<double> minTemp = std::nullopt;
    std::optional<double> maxTemp = std::nullopt;
    // A curve on several sensors: never empty, its first always sensorKey, so the rule still reads
    // as a single-sensor curve where these are unknown. How the readings combine: kCombineMax (the
    // hottest, also when absent) or kCombineAverage.
    std::optional<std::vector<std::string>> sensorKeys = std::nullopt;
    std::optional<std::string> combine = std::nullopt;

    static constexpr const char* kCombineMax = "max";
    static constexpr const char* kCombineAverage = "average";
    static bool isCombineWord(const std::string& word) {
        return word == kCombineMax || word == kCombineAverage;
    }
    // The three modes; a rule of any other mode would leave its fan wherever the last rule put it.
    static bool isModeWord(const std::string& word) {
        return word == "Auto" || word == "Constant" || word == "Sensor";
    }

    bool operator==(const FanRule&) const = default;

    // Whether this curve combines a list of sensors rather than following one.
    bool followsSeveralSensors() const { return sensorKeys.has_value(); }

    // Absent optionals are left out, never written as null.
    nlohmann::json toJson() const;

    // "mode" must be one of the three; optionals may be absent or null; unknown members are ignored.
    // "sensor_keys" is a non-empty array of strings and "combine" one of the two words, else the
    // rule does not decode; with "sensor_keys", "sensor_key" is its first.
    static std::optional<FanRule> fromJson(const nlohmann::json& object);
};

// A preset maps the fan index, written in decimal ("0", "1", ...), to its rule.
using Preset = std::map<std::string, FanRule>;

// The user's custom presets by name.
using CustomPresets = std::map<std::string, Preset>;

// The rule in force for each fan not under plain automatic control, by fan index.
using FanOverrides = std::map<std::int64_t, FanRule>;
