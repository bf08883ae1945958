#pragma once

#include "support/JsonValue.h"
#include "fanwarden/RawSMCResponse.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the control loop needs from the engine, so tests can stand in for the child process.
// Failures never escape: reads fall back to the unavailable report, writes to an "ok" false reply.
class EngineRunning {
  public:
    virtual ~EngineRunning() = default;

    // The engine's standard output, or nothing when no run took place or it did not finish.
    virtual std::optional<std::string> runSMC(const std::vector<std::string>& arguments) = 0;
    virtual RawSMCResponse readRawSMC() = 0;
    // The engine's reply object ("ok", statuses, "note"), also kept as lastHwWrite.
    virtual JsonObject hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) = 0;
    virtual JsonObject hwSetAuto(std::int64_t fanIndex) = 0;
    // True once the engine answered that every fan is back under the system's control.
    virtual bool restoreAllFansToAutomatic() = 0;
    virtual bool isSMCHelperPrivileged() const = 0;
    // The reply of the latest hwSetConstant or hwSetAuto, with the fan it wrote as "fan_index", or of
    // the latest release of every fan ("--set-all-auto", through runSMC or restoreAllFansToAutomatic);
    // nothing before the first.
    virtual const std::optional<JsonObject>& lastHwWrite() const = 0;
};
