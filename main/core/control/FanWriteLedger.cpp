/*
 * Sits between callers and the wrapped engine, updating its own bookkeeping as writes pass
 * through. Targets are dropped as soon as a hand-back is asked for, forced fans only once a
 * release is confirmed. The atomic flag mirrors whether any forced fan remains, so other threads
 * need not touch the set.
 */
#include "control/FanWriteLedger.h"

#include "control/CurveControl.h"
#include "support/JsonInt64.h"

namespace {
const char* const kReleaseAll = "--set-all-auto";
}

// A hand-back counts whatever its reply: a fan still forced after it is no longer ours to explain.
std::optional<std::string> FanWriteLedger::runSMC(const std::vector<std::string>& arguments) {
    // Only the targets go here: this path does not check whether the release was accepted, so
    // forced fans and the owed release stay as they were.
    if (arguments.size() == 1 && arguments[0] == kReleaseAll) {
        ourTargets_.clear();
        launchReleaseLatest_ = false;
    }
    return engine_.runSMC(arguments);
}

void FanWriteLedger::releaseLeftoversOfEarlierRuns() {
    const bool madeBefore = engine_.lastHwWrite().has_value();
    runSMC({kReleaseAll});
    // Set after the call because runSMC clears the flag; the earlier check keeps a write already
    // made visible.
    launchReleaseLatest_ = !madeBefore;
}

const std::optional<JsonObject>& FanWriteLedger::lastHwWrite() const {
    static const std::optional<JsonObject> none;
    return launchReleaseLatest_ ? none : engine_.lastHwWrite();
}

JsonObject FanWriteLedger::hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) {
    launchReleaseLatest_ = false;
    JsonObject reply = engine_.hwSetConstant(fanIndex, rpm);
    if (writeAccepted(reply)) {
        // The engine answers with the target it actually wrote.
        auto written = reply.find("target_rpm");
        const std::optional<std::int64_t> target =
            written != reply.end() ? jsonInt64(written->second) : std::nullopt;
        // Without a readable target in the reply, the requested speed stands in. A refused write
        // leaves the earlier target in place.
        ourTargets_[fanIndex] = target.value_or(rpm);
        forced_.insert(fanIndex);
        owesRelease_ = true;
    }
    return reply;
}

JsonObject FanWriteLedger::hwSetAuto(std::int64_t fanIndex) {
    launchReleaseLatest_ = false;
    ourTargets_.erase(fanIndex);
    JsonObject reply = engine_.hwSetAuto(fanIndex);
    if (writeAccepted(reply))
        forget(fanIndex);
    return reply;
}

bool FanWriteLedger::restoreAllFansToAutomatic() {
    launchReleaseLatest_ = false;
    ourTargets_.clear();
    const bool released = engine_.restoreAllFansToAutomatic();
    if (released) {
        forced_.clear();
        owesRelease_ = false;
    }
    return released;
}

void FanWriteLedger::forget(std::int64_t fanIndex) {
    forced_.erase(fanIndex);
    // With fans 0 and 1 forced, releasing 0 still leaves a release owed.
    owesRelease_ = !forced_.empty();
}

std::optional<std::int64_t> FanWriteLedger::ourTarget(std::int64_t fanIndex) const {
    auto found = ourTargets_.find(fanIndex);
    if (found == ourTargets_.end())
        return std::nullopt;
    return found->second;
}
