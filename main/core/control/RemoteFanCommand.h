#pragma once

#include "fanwarden/RawSMCFan.h"
#include "support/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A fan command from the command line: "INDEX auto|RPM|PCT%" as the "set-fan" action's payload,
// and why the running instance would refuse it.
struct RemoteFanCommand {
    // INDEX is a fan index or "all"; nothing for words that are not a fan command.
    static std::optional<JsonValue> payloadFromWords(const std::string& index, const std::string& setting);

    // Why a running instance whose last report lists the fans `reported` would refuse the
    // payload's fan, in one line for the remote to print; nothing when it has that fan (or
    // the command is for every fan).
    static std::optional<std::string> missingFanReason(const JsonValue& payload,
                                                       const std::vector<std::int64_t>& reported);
};
