#pragma once

#include "control/FanHealth.h"
#include "control/NotificationEngine.h"
#include "fanwarden/RawSMCFan.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// How our control stood for one fan when the poll's report was read.
struct FanRuleStanding {
    // A fan rule or the failsafe holds the fan at a target; otherwise the system controls it.
    bool held = false;
    // The target of our last accepted fixed-speed write since we last handed the fan back.
    std::optional<std::int64_t> ourTarget;
    // How far the fan's target may sit from ours before the holding rule writes it again.
    std::int64_t writeTolerance = 0;
};

// Tells from each poll's readings whether a fan has stopped turning or is driven by another
// program, and notifies once per episode. It only watches: it never writes to a fan.
class FanHealthMonitor {
  public:
    static constexpr double kStallSeconds = 10.0;
    static constexpr double kRecoverySeconds = 10.0;
    // A stalled fan recovers at this share of its minimum: an idling fan's tachometer ripples
    // around the minimum itself.
    static constexpr double kRecoveryShareOfMinimum = 0.75;
    // Foreign while forced away from our rule in this many of the last polls: a program that
    // forces the fan every few seconds leaves clean polls in between.
    static constexpr int kForeignPolls = 3;
    static constexpr int kForeignWindowPolls = 6;

    explicit FanHealthMonitor(NotificationEngine& notifications) : notifications_(notifications) {}

    // One health per reported fan, in report order.
    std::vector<FanHealth> evaluate(const std::vector<RawSMCFan>& fans,
                                    const std::function<FanRuleStanding(std::int64_t)>& standingOf,
                                    double now, bool alertsEnabled);

  private:
    struct Watch {
        std::optional<double> slowSince;      // below the stall threshold from then on
        std::optional<double> recoveredSince; // back at speed from then on, while stalled
        bool stalled = false;
        bool stallNotified = false;
        // One bit per poll of the window, the latest lowest: set when forced away from our rule.
        unsigned recentlyForced = 0;
        bool foreignNotified = false;
        bool foreign() const;
    };

    void watchSpeed(Watch& watch, const RawSMCFan& fan, const FanRuleStanding& standing, double now,
                    bool alertsEnabled);
    void watchControl(Watch& watch, const RawSMCFan& fan, const FanRuleStanding& standing,
                      bool alertsEnabled);

    NotificationEngine& notifications_;
    std::map<std::int64_t, Watch> watches_;
};
