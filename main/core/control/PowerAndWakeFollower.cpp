/*
 * Turns wake and power source reports into delayed preset switches. Timers run on the main thread;
 * a power switch whose hold ends while a wake restore is pending is left for the last wake timer
 * to make. The preset for a power source is then chosen and applied on the bridge's queue.
 */
#include "control/PowerAndWakeFollower.h"

#include "settings/PowerPresetRule.h"
#include "settings/PresetName.h"

#include <string>

PowerAndWakeFollower::PowerAndWakeFollower(Services services) : services_(services) {
    if (services_.wakeSource == nullptr)
        return;
    std::weak_ptr<bool> alive = alive_;
    services_.wakeSource->observeWake([this, alive] {
        if (alive.expired() || !services_.bridge.publishedSettings()->settings.sleepWakeRestore)
            return;
        // A count rather than a flag: after two wakes a second apart, the first timer leaves it at
        // 1 and only the second, reaching 0, lets the power switch through.
        ++pendingWakeRestores_;
        services_.mainThread.postAfter(kWakeRestoreDelay, [this, alive] {
            if (alive.expired())
                return;
            // The preset in force when the delay ends, not when the machine woke; rules set fan by
            // fan ("Custom") are written afresh rather than dropped.
            const std::string active = services_.bridge.publishedSettings()->settings.activePreset;
            if (active != kAutomaticPreset)
                services_.commands.reapplyActivePreset(ControlCommands::PresetSwitch::automatic);
            if (--pendingWakeRestores_ == 0)
                switchForPowerSource();
        });
    });
}

void PowerAndWakeFollower::followPowerSource() {
    if (services_.powerSource == nullptr)
        return;
    std::weak_ptr<bool> alive = alive_;
    services_.powerSource->observePowerSource([this, alive](bool onBattery) {
        if (alive.expired())
            return;
        reportedOnBattery_ = onBattery;
        powerSourceHeld_ = false;
        // Each timer carries its report's number. With reports at 0 s and 1 s, the timer at 3 s
        // finds 1 against 2 and gives up, and the one at 4 s counts.
        services_.mainThread.postAfter(kPowerSourceHold, [this, alive, report = ++powerReports_] {
            if (alive.expired() || report != powerReports_)
                return;
            powerSourceHeld_ = true;
            if (pendingWakeRestores_ == 0)
                switchForPowerSource();
        });
    });
}

void PowerAndWakeFollower::switchForPowerSource() {
    if (!powerSourceHeld_ || !reportedOnBattery_ || reportedOnBattery_ == followedOnBattery_)
        return;
    // Marked as followed even if no preset turns out to be set for this source, so a preset set
    // later waits for the next change.
    followedOnBattery_ = reportedOnBattery_;
    SMCEngineBridge& bridge = services_.bridge;
    ControlCommands& commands = services_.commands;
    // Captures the bridge and the commands instead of this object, which may be gone when the task
    // runs; those two must outlive it.
    bridge.queue().async([&bridge, &commands, onBattery = *reportedOnBattery_] {
        // Decided on the queue, against the settings and presets of the moment.
        const auto preset = presetForPowerSource(onBattery, bridge.settings(), bridge.customPresets());
        if (!preset)
            return;
        commands.applyPresetSync(*preset, true, ControlCommands::PresetSwitch::automatic);
        bridge.pollNowSync();
    });
}
