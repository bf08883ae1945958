#pragma once

#include "engine/RawSMCFan.h"
#include "support/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A fan command from outside the dashboard: the command line's "INDEX auto|RPM|PCT%" as the
// dashboard's "setFan" payload, and that payload made exact for one fan before it is applied.
struct RemoteFanCommand {
    // INDEX is a fan index or "all"; nothing for words that are not a fan command.
    static std::optional<JsonValue> payloadFromWords(const std::string& index, const std::string& setting);

    // The dashboard only spreads a percentage over all fans; for one fan the percentage becomes
    // that fan's speed, so "0 50%" means half of fan 0's range rather than the default speed.
    // Other payloads, and fans the report lacks, pass unchanged.
    static JsonValue withPercentResolved(JsonValue payload, const std::vector<RawSMCFan>& fans);

    // Why a running instance whose last report lists the fans `reported` would refuse the
    // payload's fan, in one line for the remote to print; nothing when it has that fan (or
    // the command is for every fan).
    static std::optional<std::string> missingFanReason(const JsonValue& payload,
                                                       const std::vector<std::int64_t>& reported);
};
