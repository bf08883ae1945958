#pragma once

#include "support/JsonValue.h"
#include "fanwarden/RawSMCFan.h"
#include "fanwarden/RawSMCSensor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The engine's "--json" report as the application reads it.
struct RawSMCResponse {
    bool smcConnected = false;
    std::int64_t smcStatusCode = 0;
    std::int64_t euid = 0;
    std::string hwModel;
    std::int64_t fanCount = 0;
    std::int64_t fsMask = 0;
    std::vector<RawSMCFan> fans;
    std::vector<RawSMCSensor> sensors;
    // Only where the Mac's driver takes no fan writes at all: why, in the driver's terms.
    std::optional<std::string> fanWritesRefused = std::nullopt;

    // All or nothing: every member is required with its JSON kind but the optional
    // "fan_writes_refused", which counts only as text; extra members are ignored.
    // A report that repeats a fan index or a sensor key decodes to nothing too, since the
    // control loop keys its maps by them.
    static std::optional<RawSMCResponse> decode(std::string_view bytes);
    static std::optional<RawSMCResponse> fromJson(const JsonValue& json);

    // Stands in when no report can be read: status -1 sets it apart from an engine that ran
    // but could not open the SMC.
    static RawSMCResponse unavailable();

    bool operator==(const RawSMCResponse&) const = default;
};
