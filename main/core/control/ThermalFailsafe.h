#pragma once

#include "control/FanControlEntry.h"
#include "control/KnownFanLimits.h"
#include "control/NotificationEngine.h"
#include "fanwarden/EngineRunning.h"
#include "fanwarden/RawSMCResponse.h"
#include "settings/VentrixSettings.h"

#include <optional>

// Watches the hottest CPU reading: raises the high-temperature alert, and while fan rules
// are in force drives every fan to maximum once the failsafe threshold is reached, holding
// it there until the reading has fallen by the release margin. A fan whose maximum it cannot
// write (none ever read, or the write refused) is handed back to the system, which ramps it.
class ThermalFailsafe {
  public:
    static constexpr double kReleaseMargin = 6.0;
    static constexpr std::int64_t kWriteTolerance = 50;

    ThermalFailsafe(EngineRunning& engine, NotificationEngine& notifications, const KnownFanLimits& limits)
        : engine_(engine), notifications_(notifications), limits_(limits) {}

    // The hottest CPU sensor, else the hottest sensor; the first wins among equals.
    static std::optional<RawSMCSensor> thermalReference(const std::vector<RawSMCSensor>& sensors);

    // The alert and the engage/release decision for one report. Does nothing without sensors.
    void evaluate(const RawSMCResponse& report, const VentrixSettings& settings, bool rulesInForce);

    // Holds one fan at its maximum while engaged.
    FanControlEntry holdFan(const RawSMCFan& fan);

    bool engaged() const { return engaged_; }
    void release() { engaged_ = false; }

  private:
    // The maximum to hold the fan at: its own while its limits read, else the highest it ever read.
    std::optional<std::int64_t> maximumFor(const RawSMCFan& fan) const;
    // Writes the maximum; true when the fan is held there. Otherwise the fan goes back to the system.
    bool boost(const RawSMCFan& fan, std::optional<std::int64_t> maximum);

    EngineRunning& engine_;
    NotificationEngine& notifications_;
    const KnownFanLimits& limits_;
    bool engaged_ = false;
};
