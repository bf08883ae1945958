/*
 * Each alert first asks passCooldown about its own timestamp and builds its text only if that
 * agrees, then hands title and text to the poster. The two thermal alerts keep one timestamp each
 * for the whole machine, while the two fan alerts keep one per fan index, so one troubled fan does
 * not silence another. Preset changes skip the cooldown. The timestamps have no lock and rely on
 * calls coming from a single queue.
 */
#include "control/NotificationEngine.h"
#include "support/RpmText.h"

#include <cstdio>

std::string NotificationEngine::formatTemperature(double celsius, bool useFahrenheit) {
    // Converted before rounding: 54.4 °C becomes 129.92 and prints as 130°F, where rounding first
    // would give 129.
    const double value = useFahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f%s", value, useFahrenheit ? "°F" : "°C");
    return text;
}

// A dropped call does not extend the quiet period. Timed on the monotonic clock, so a wall clock
// set back or forward neither withholds nor hurries a notification.
bool NotificationEngine::passCooldown(double& lastPostedAt, double cooldownSeconds) {
    const double now = clock_.monotonicSeconds();
    // With a 300 second cooldown and a post at 1000, a call at 1299 is held back and one at 1300
    // passes. A start value of minus infinity makes the difference infinite, which passes any
    // cooldown.
    if (!(now - lastPostedAt >= cooldownSeconds))
        return false;
    lastPostedAt = now;
    return true;
}

void NotificationEngine::notifyThermalFailsafeTriggered(double tempC, double thresholdC, bool useFahrenheit,
                                                        bool everyFanAtMaximum) {
    if (!passCooldown(lastFailsafeAlertAt_, failsafeCooldownSeconds))
        return;
    poster_.postNotification("Thermal Safety Failsafe Active",
                             "CPU reached " + formatTemperature(tempC, useFahrenheit) + " (limit " +
                                 formatTemperature(thresholdC, useFahrenheit) + "). " +
                                 (everyFanAtMaximum
                                      ? "Ventrix boosted fans to maximum speed to protect your Mac."
                                      : "Ventrix boosted the fans it could to maximum speed and "
                                        "returned the others to system control to protect "
                                        "your Mac."));
}

void NotificationEngine::notifyThermalWarning(const std::string& sensorName, double tempC, double thresholdC,
                                              bool useFahrenheit) {
    // One timestamp serves all sensors, so a warning about one also holds back a warning about
    // another.
    if (!passCooldown(lastThermalWarnAt_, warnCooldownSeconds))
        return;
    poster_.postNotification("High Temperature Warning",
                             sensorName + " reached " + formatTemperature(tempC, useFahrenheit) +
                                 " (alert threshold " + formatTemperature(thresholdC, useFahrenheit) + ").");
}

void NotificationEngine::notifyPresetChanged(const std::string& name) {
    poster_.postNotification("Ventrix Preset Active", "Switched fan control to \"" + name + "\".");
}

namespace {

// try_emplace inserts minus infinity only for a fan not seen before. Plain indexing would start it
// at 0, and a monotonic clock still below the cooldown would then hold back the first alert. The
// reference stays valid when other fans are added.
double& lastPostedFor(std::map<std::int64_t, double>& lastPostedAt, std::int64_t fanIndex) {
    return lastPostedAt.try_emplace(fanIndex, -std::numeric_limits<double>::infinity()).first->second;
}

} // namespace

bool NotificationEngine::notifyFanStalled(std::int64_t fanIndex, const std::string& fanName,
                                          std::int64_t actualRpm, std::int64_t expectedRpm) {
    if (!passCooldown(lastPostedFor(lastStallAlertAt_, fanIndex), fanHealthCooldownSeconds))
        return false;
    poster_.postNotification("Fan Not Spinning", fanName + " reads " + rpmText(actualRpm) +
                                                     " while it should turn at least " +
                                                     rpmText(expectedRpm) + ".");
    return true;
}

bool NotificationEngine::notifyFanControlledElsewhere(std::int64_t fanIndex, const std::string& fanName,
                                                      const std::string& switchedTo) {
    // Kept in a map apart from the stall alerts, so a recent stall alert for the same fan does not
    // hold this one back.
    if (!passCooldown(lastPostedFor(lastForeignAlertAt_, fanIndex), fanHealthCooldownSeconds))
        return false;
    poster_.postNotification("Another Program Controls the Fans",
                             fanName + " was switched to " + switchedTo +
                                 " by another program. Ventrix is not fighting it: choose a preset to take "
                                 "the fans back.");
    return true;
}
