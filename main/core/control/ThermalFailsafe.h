#pragma once

#include "fanwarden/EngineRunning.h"
#include "control/FanControlEntry.h"
#include "control/NotificationEngine.h"
#include "fanwarden/RawSMCResponse.h"
#include "settings/VentrixSettings.h"

#include <optional>

// Watches the hottest CPU reading: raises the high-temperature alert, and while fan rules
// are in force drives every fan to maximum once the failsafe threshold is reached, holding
// it there until the reading has fallen by the release margin.
class ThermalFailsafe {
  public:
    static constexpr double kReleaseMargin = 6.0;
    static constexpr std::int64_t kWriteTolerance = 50;

    ThermalFailsafe(EngineRunning& engine, NotificationEngine& notifications)
        : engine_(engine), notifications_(notifications) {}

    // The hottest CPU sensor, else the hottest sensor; the first wins among equals.
    static std::optional<RawSMCSensor> thermalReference(const std::vector<RawSMCSensor>& sensors);

    // The alert and the engage/release decision for one report. Does nothing without sensors.
    void evaluate(const RawSMCResponse& report, const VentrixSettings& settings, bool rulesInForce);

    // Holds one fan at its maximum while engaged.
    FanControlEntry holdFan(const RawSMCFan& fan);

    bool engaged() const { return engaged_; }
    void release() { engaged_ = false; }

  private:
    EngineRunning& engine_;
    NotificationEngine& notifications_;
    bool engaged_ = false;
};
