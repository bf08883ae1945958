#pragma once

#include "PresetFileTransfer.h"
#include "control/ControlCommands.h"
#include "control/HwmonSensorReader.h"
#include "control/MetricsFile.h"
#include "control/NotificationEngine.h"
#include "control/PowerAndWakeFollower.h"
#include "control/SMCEngineBridge.h"
#include "fanwarden/CountedEngine.h"
#include "fanwarden/EngineRunner.h"
#include "services/NotificationPoster.h"
#include "services/PlatformServices.h"
#include "settings/DataFolder.h"
#include "settings/PresetStore.h"
#include "settings/SettingsStore.h"
#include "support/GLibMainThread.h"
#include "support/SystemClock.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// The application's one set of services, its bridge and the bridge's collaborators, created on
// first use and kept until the process exits: the one place the control core is wired.
// SMCEngineBridge::shared() and NotificationEngine::shared() reach them.
class ApplicationServices {
  public:
    struct Options {
        // Set for every engine run on top of the inherited environment.
        std::map<std::string, std::string> engineEnvironment;
        // Shows notifications; without one they are dropped.
        std::shared_ptr<NotificationPoster> poster;
        // Desktop services; each may be absent, and its effect is then left out.
        std::shared_ptr<WakeSource> wakeSource;
        // Made once the bridge exists, whose settings say whether the keys are on.
        std::function<std::unique_ptr<GlobalHotkeySync>(SMCEngineBridge& bridge)> makeHotkeys;
        std::shared_ptr<LoginItemManager> loginItems;
        std::shared_ptr<PresetFileDialogs> presetDialogs;
        std::shared_ptr<PowerSource> powerSource;
        // Written after every poll when not empty.
        std::string metricsFile;
        // The sysfs folder whose hwmon devices are read beside the SMC; none when empty.
        std::string hwmonRoot;
    };

    // Takes effect only before the first use of shared().
    static void configure(Options options);
    static ApplicationServices& shared();

    DataFolder folder;
    SettingsStore settingsStore;
    PresetStore presetStore;
    EngineRunner engine;
    // What the bridge runs: the engine, with its runs counted for the metrics.
    CountedEngine countedEngine;
    GLibMainThread mainThread;
    SystemClock clock;
    std::shared_ptr<NotificationPoster> poster;
    // Keeps the desktop services the bridge's collaborators point at alive.
    Options desktop;
    NotificationEngine notifications;
    std::unique_ptr<MetricsFile> metricsFile;
    std::unique_ptr<HwmonSensorReader> hwmon;
    SMCEngineBridge bridge;
    std::unique_ptr<GlobalHotkeySync> hotkeys;
    ControlCommands commands;
    PowerAndWakeFollower follower;
    PresetFileTransfer presetFiles;

    // At launch: the saved preset again, then the power source followed from then on.
    void startControl();
    // At quit, once the last release has finished the bridge's queue: one more try at whatever a
    // failed save left unsaved. False, said on standard error, when something still is.
    bool saveUnsavedAtQuit();

  private:
    explicit ApplicationServices(Options options);
};
