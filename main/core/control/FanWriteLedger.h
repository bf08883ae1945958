#pragma once

#include "fanwarden/EngineRunning.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

// Passes every engine call through and remembers, per fan, the target of our last accepted
// fixed-speed write since we last handed that fan back. So a poll can tell our own writes
// from another program's, and a quit whether it owes the system a release.
class FanWriteLedger : public EngineRunning {
  public:
    explicit FanWriteLedger(EngineRunning& engine) : engine_(engine) {}

    std::optional<std::string> runSMC(const std::vector<std::string>& arguments) override;
    RawSMCResponse readRawSMC() override { return engine_.readRawSMC(); }
    JsonObject hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) override;
    JsonObject hwSetAuto(std::int64_t fanIndex) override;
    bool restoreAllFansToAutomatic() override;
    bool isSMCHelperPrivileged() const override { return engine_.isSMCHelperPrivileged(); }
    const std::optional<JsonObject>& lastHwWrite() const override;

    // At launch: hands back whatever an earlier run may have left forced. No write of this run,
    // so the latest write stays "none yet" until one is made, whatever the engine answered.
    void releaseLeftoversOfEarlierRuns();

    // Nothing when we never held the fan or handed it back since.
    std::optional<std::int64_t> ourTarget(std::int64_t fanIndex) const;
    // Whether we forced the fan and no confirmed release has undone it. Queue only.
    bool forcedByUs(std::int64_t fanIndex) const { return forced_.count(fanIndex) != 0; }

    // Whether a fan we forced may still be forced: an accepted fixed-speed write that no
    // confirmed release has undone. A process that forced nothing owes the system no release.
    // Safe from any thread.
    bool owesRelease() const { return owesRelease_; }

  private:
    void forget(std::int64_t fanIndex);

    EngineRunning& engine_;
    bool launchReleaseLatest_ = false;
    std::map<std::int64_t, std::int64_t> ourTargets_;
    // Unlike our targets, forgotten only when the engine confirms the fan is back.
    std::set<std::int64_t> forced_;
    std::atomic<bool> owesRelease_{false};
};
