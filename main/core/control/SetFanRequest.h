#pragma once

#include "engine/RawSMCFan.h"
#include "settings/FanRule.h"
#include "support/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>

// The dashboard's "setFan" payload with its defaults for missing members.
struct SetFanRequest {
    std::string mode = "Auto";
    std::int64_t index = 0; // negative: every reported fan
    std::int64_t rpm = 2500;
    std::optional<double> pct;
    std::optional<std::string> sensorKey; // the control sensor when absent
    double minTemp = FanRule::kDefaultMinTemp;
    double maxTemp = FanRule::kDefaultMaxTemp;
    std::string presetName; // trimmed

    // Nothing when the payload is not an object or any member has the wrong type (a text
    // index, an "rpm" beyond whole 64-bit numbers): a mistyped command must not run with
    // defaults standing in for what the sender meant.
    static std::optional<SetFanRequest> fromPayload(const JsonValue& payload);

    // The speed a "Constant" request gives one fan; the fan is null when the report lacks it.
    std::int64_t constantTarget(const RawSMCFan* fan) const;
};

// The fan's minimum plus the given share (limited to 0-100 %) of its range.
std::int64_t speedAtPercent(const RawSMCFan& fan, double pct);

// White space and line breaks removed from both ends.
std::string trimPresetName(const std::string& name);
