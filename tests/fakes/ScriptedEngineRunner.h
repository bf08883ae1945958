#pragma once

#include "fanwarden/EngineRunning.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An engine that answers from a script and records what it was asked. Inspect it only while
// nothing runs on the queue that uses it.
class ScriptedEngineRunner : public EngineRunning {
  public:
    struct FanWrite {
        std::int64_t fanIndex = 0;
        std::optional<std::int64_t> rpm; // nothing for a return to automatic control
        bool operator==(const FanWrite&) const = default;
    };

    // Handed out by readRawSMC in order; the last one keeps coming back. With none, the
    // unavailable report.
    std::deque<RawSMCResponse> reports;
    // The reply to each write; by default the engine's own success reply.
    std::function<JsonObject(const FanWrite&)> reply = successReply;
    // What runSMC gives back.
    std::optional<std::string> runOutput = std::string();
    bool privileged = true;
    // Called on the queue as each report is read, so a test can hold the engine mid-run.
    std::function<void()> whileReading;

    int reads = 0;
    std::vector<FanWrite> writes;
    std::vector<std::vector<std::string>> runs;
    int releases = 0;
    bool releaseSucceeds = true;

    std::optional<std::string> runSMC(const std::vector<std::string>& arguments) override;
    RawSMCResponse readRawSMC() override;
    JsonObject hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) override;
    JsonObject hwSetAuto(std::int64_t fanIndex) override;
    bool restoreAllFansToAutomatic() override {
        ++releases;
        return releaseSucceeds;
    }
    bool isSMCHelperPrivileged() const override { return privileged; }
    const std::optional<JsonObject>& lastHwWrite() const override { return lastHwWrite_; }

    static JsonObject successReply(const FanWrite& write);
    // What a Mac without the privileged engine answers: the SMC refuses the mode key.
    static JsonObject refusedReply(const FanWrite& write);

  private:
    JsonObject record(const FanWrite& write);

    std::optional<JsonObject> lastHwWrite_;
};
