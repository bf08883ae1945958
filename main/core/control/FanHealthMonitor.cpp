#include "control/FanHealthMonitor.h"
#include "support/RpmText.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// The speed a fan should at least turn at: the target we hold it at, else its minimum. Nothing
// when it may rest: a minimum of 0, or a system that asks for 0 (Macs that stop their fans
// when cool report their minimum all the same).
std::optional<std::int64_t> expectedSpeed(const RawSMCFan& fan, const FanRuleStanding& standing) {
    if (standing.held && standing.ourTarget)
        return *standing.ourTarget > 0 ? standing.ourTarget : std::nullopt;
    if (fan.minRpm <= 0 || (fan.mode != "Constant" && fan.targetRpm <= 0))
        return std::nullopt;
    return fan.minRpm;
}

bool heldByUs(const FanRuleStanding& standing) {
    return standing.held && standing.ourTarget.has_value();
}

} // namespace

std::vector<FanHealth>
FanHealthMonitor::evaluate(const std::vector<RawSMCFan>& fans,
                           const std::function<FanRuleStanding(std::int64_t)>& standingOf, double now,
                           bool alertsEnabled) {
    // Fans no longer reported start afresh should they come back.
    std::erase_if(watches_, [&](const auto& entry) {
        return std::none_of(fans.begin(), fans.end(),
                            [&](const RawSMCFan& fan) { return fan.index == entry.first; });
    });
    std::vector<FanHealth> health;
    health.reserve(fans.size());
    for (const RawSMCFan& fan : fans) {
        Watch& watch = watches_[fan.index];
        const FanRuleStanding standing = standingOf(fan.index);
        watchSpeed(watch, fan, standing, now, alertsEnabled);
        watchControl(watch, fan, standing, alertsEnabled);
        // A fan that does not turn matters more than who drives it.
        health.push_back(watch.stalled     ? FanHealth::stalled
                         : watch.foreign() ? FanHealth::foreign
                                           : FanHealth::ok);
    }
    return health;
}

void FanHealthMonitor::watchSpeed(Watch& watch, const RawSMCFan& fan, const FanRuleStanding& standing,
                                  double now, bool alertsEnabled) {
    const std::optional<std::int64_t> expected = expectedSpeed(fan, standing);
    if (!expected) {
        watch.slowSince.reset();
        watch.recoveredSince.reset();
        watch.stalled = false;
        watch.stallNotified = false;
        return;
    }
    // Half the minimum, or a quarter of a target we hold it at.
    const double threshold = static_cast<double>(*expected) / (heldByUs(standing) ? 4.0 : 2.0);
    const double actual = static_cast<double>(fan.actualRpm);

    if (!watch.stalled) {
        if (actual < threshold) {
            if (!watch.slowSince)
                watch.slowSince = now;
            if (now - *watch.slowSince >= kStallSeconds) {
                watch.stalled = true;
                watch.recoveredSince.reset();
            }
        } else {
            watch.slowSince.reset();
        }
    } else {
        // Healthy again only near its minimum (or the threshold, for a fan without one) for a while.
        if (actual >= std::max(kRecoveryShareOfMinimum * static_cast<double>(fan.minRpm), threshold)) {
            if (!watch.recoveredSince)
                watch.recoveredSince = now;
            if (now - *watch.recoveredSince >= kRecoverySeconds) {
                watch.stalled = false;
                watch.stallNotified = false;
                watch.slowSince.reset();
            }
        } else {
            watch.recoveredSince.reset();
        }
    }

    if (watch.stalled && !watch.stallNotified && alertsEnabled)
        watch.stallNotified = notifications_.notifyFanStalled(fan.index, fan.name, fan.actualRpm, *expected);
}

bool FanHealthMonitor::Watch::foreign() const {
    return std::popcount(recentlyForced) >= kForeignPolls;
}

void FanHealthMonitor::watchControl(Watch& watch, const RawSMCFan& fan, const FanRuleStanding& standing,
                                    bool alertsEnabled) {
    bool drivenByOther;
    if (!standing.held)
        drivenByOther = fan.mode == "Constant" && !standing.ourTarget;
    else
        drivenByOther =
            standing.ourTarget && std::llabs(fan.targetRpm - *standing.ourTarget) > standing.writeTolerance;

    watch.recentlyForced =
        ((watch.recentlyForced << 1) | (drivenByOther ? 1u : 0u)) & ((1u << kForeignWindowPolls) - 1);
    if (!watch.foreign()) {
        watch.foreignNotified = false;
        return;
    }
    if (!watch.foreignNotified && alertsEnabled) {
        const std::string rpm = rpmText(fan.targetRpm);
        const std::string switchedTo =
            fan.mode == "Constant" && !standing.held ? "manual control at " + rpm : "a target of " + rpm;
        watch.foreignNotified = notifications_.notifyFanControlledElsewhere(fan.index, fan.name, switchedTo);
    }
}
