#pragma once

#include "fanwarden/RawSMCFan.h"
#include "settings/FanRule.h"
#include "support/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a command sets a fan: back to the system, at a fixed speed, or on a temperature curve.
enum class FanMode { automatic, constant, sensor };

// One fan command, typed once where it comes in (the dashboard's "setFan" payload, the "set-fan"
// action's text), with its defaults for missing members.
struct SetFanRequest {
    static constexpr std::int64_t kDefaultRpm = 2500;

    FanMode mode = FanMode::automatic;
    std::int64_t index = 0; // negative: every reported fan
    std::optional<std::int64_t> rpm; // kDefaultRpm when absent
    std::optional<double> pct;       // each fan's own share of its range, for every fan at once
    std::optional<std::string> sensorKey; // the control sensor when absent
    // A curve on several sensors, and how their readings combine ("max" when absent).
    std::optional<std::vector<std::string>> sensorKeys;
    std::optional<std::string> combine;
    double minTemp = FanRule::kDefaultMinTemp;
    double maxTemp = FanRule::kDefaultMaxTemp;
    std::string presetName; // trimmed

    // Nothing when the payload is not an object, names no mode of ours ("Auto", "Constant",
    // "Sensor"), lists no sensor in "sensor_keys", names another "combine" than "max" or
    // "average", or any member has the wrong type (a text index, an "rpm" beyond whole 64-bit
    // numbers): a mistyped command must not run with defaults standing in for what the sender meant.
    static std::optional<SetFanRequest> fromPayload(const JsonValue& payload);

    // The dashboard only spreads a percentage over all fans; for one fan the percentage becomes
    // that fan's speed, so "0 50%" means half of fan 0's range rather than the default speed.
    // An explicit speed wins; a fan the report lacks keeps the request as it is.
    void resolvePercentFor(const std::vector<RawSMCFan>& fans);

    // The speed a "Constant" request gives one fan; the fan is null when the report lacks it.
    std::int64_t constantTarget(const RawSMCFan* fan) const;
    // The rule a "Sensor" request puts in force, its sensor the control sensor when it names none.
    FanRule curveRule(const std::string& controlSensor) const;
};

// The fan's minimum plus the given share (limited to 0-100 %) of its range.
std::int64_t speedAtPercent(const RawSMCFan& fan, double pct);

// White space and line breaks removed from both ends.
std::string trimPresetName(const std::string& name);
