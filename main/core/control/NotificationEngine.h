#pragma once

#include "services/NotificationPoster.h"
#include "support/Clock.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>

// Formats, rate-limits and posts the user notifications. Whether a condition holds and
// whether the user enabled the alert is the caller's decision. Called on the bridge queue only.
class NotificationEngine {
  public:
    static constexpr double warnCooldownSeconds = 300.0;
    static constexpr double failsafeCooldownSeconds = 120.0;
    static constexpr double fanHealthCooldownSeconds = 600.0; // per fan and kind

    // The application's instance (the application shell provides it).
    static NotificationEngine& shared();

    NotificationEngine(const Clock& clock, NotificationPoster& poster) : clock_(clock), poster_(poster) {}

    // `everyFanAtMaximum` false: some fan's maximum could not be written, and the system drives it.
    void notifyThermalFailsafeTriggered(double tempC, double thresholdC, bool useFahrenheit,
                                        bool everyFanAtMaximum = true);
    void notifyThermalWarning(const std::string& sensorName, double tempC, double thresholdC,
                              bool useFahrenheit);
    void notifyPresetChanged(const std::string& name);
    // True when posted, false when held back by the fan's cooldown.
    bool notifyFanStalled(std::int64_t fanIndex, const std::string& fanName, std::int64_t actualRpm,
                          std::int64_t expectedRpm);
    bool notifyFanControlledElsewhere(std::int64_t fanIndex, const std::string& fanName,
                                      const std::string& switchedTo);

    // "54°C", or "129°F" when useFahrenheit.
    static std::string formatTemperature(double celsius, bool useFahrenheit);

  private:
    bool passCooldown(double& lastPostedAt, double cooldownSeconds);

    const Clock& clock_;
    NotificationPoster& poster_;
    // The distant past, so the first notification after launch is never held back.
    double lastThermalWarnAt_ = -std::numeric_limits<double>::infinity();
    double lastFailsafeAlertAt_ = -std::numeric_limits<double>::infinity();
    std::map<std::int64_t, double> lastStallAlertAt_;
    std::map<std::int64_t, double> lastForeignAlertAt_;
};
