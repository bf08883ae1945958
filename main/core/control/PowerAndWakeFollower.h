#pragma once

#include "control/ControlCommands.h"
#include "control/SMCEngineBridge.h"
#include "services/PlatformServices.h"
#include "support/MainThread.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// The switches of our own: the active preset again 2.5 seconds after the machine wakes (when
// the settings ask for it), and the preset set for the power source once a new source has held.
// Neither lifts an engaged failsafe. Main thread only.
class PowerAndWakeFollower {
  public:
    struct Services {
        SMCEngineBridge& bridge;
        ControlCommands& commands;
        MainThread& mainThread;
        // Each may be absent, and what it would report is then never followed.
        WakeSource* wakeSource = nullptr;
        PowerSource* powerSource = nullptr;
    };

    // A power source has to hold this long before its preset applies: one switch for a burst of flips.
    static constexpr std::chrono::milliseconds kPowerSourceHold{3000};
    static constexpr std::chrono::milliseconds kWakeRestoreDelay{2500};

    // Follows wakes from now on.
    explicit PowerAndWakeFollower(Services services);
    PowerAndWakeFollower(const PowerAndWakeFollower&) = delete;
    PowerAndWakeFollower& operator=(const PowerAndWakeFollower&) = delete;

    // Follows the power source from now on: at launch, once the saved preset is queued.
    void followPowerSource();

  private:
    // Applies the preset set for the power source last reported, once per change and once it
    // has held.
    void switchForPowerSource();

    Services services_;
    // While a wake's re-apply is pending, power reports wait for it.
    std::optional<bool> reportedOnBattery_;
    std::optional<bool> followedOnBattery_;
    // Each report restarts the hold; only the last report's timer may follow it.
    std::uint64_t powerReports_ = 0;
    bool powerSourceHeld_ = false;
    int pendingWakeRestores_ = 0;
    // Lets main-thread callbacks that may outlive this object tell that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
