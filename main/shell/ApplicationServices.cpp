/*
 * Builds the control core as one object and hands out its parts. Options passed to configure()
 * wait in a static until the first shared() call copies them into the constructor, which loads
 * settings and presets, builds the bridge on them and then the collaborators on the bridge. The
 * bridge and notification accessors at the end return members of that same object, so calling
 * either of them first builds everything too.
 */
#include "ApplicationServices.h"

#include <cstdio>
#include <utility>

namespace {

ApplicationServices::Options& pendingOptions() {
    static ApplicationServices::Options options;
    return options;
}

// Stands in when no poster is configured, so that `*poster` in the constructor has an object to
// refer to.
class DroppingPoster : public NotificationPoster {
  public:
    void postNotification(const std::string&, const std::string&) override {}
};

// The data folder exists before either store loads, and settings load before presets.
std::string preparedFolder(const DataFolder& folder, const std::string& file) {
    folder.create();
    return file;
}

SettingsStore loadedSettings(const DataFolder& folder) {
    SettingsStore store(preparedFolder(folder, folder.settingsFilePath()));
    store.load();
    return store;
}

PresetStore loadedPresets(const DataFolder& folder) {
    PresetStore store(folder.presetsFilePath());
    store.load();
    return store;
}

EngineRunner::Options engineOptions(const ApplicationServices::Options& options) {
    EngineRunner::Options engine;
    engine.environment = options.engineEnvironment;
    return engine;
}

} // namespace

void ApplicationServices::configure(Options options) {
    pendingOptions() = std::move(options);
}

ApplicationServices& ApplicationServices::shared() {
    // Thread-safe and once: a function-local static, deliberately never destroyed before exit.
    static ApplicationServices* services = new ApplicationServices(pendingOptions());
    return *services;
}

// Members are built in the order the header declares them, whatever the order here: `folder`
// before both stores, `desktop` before whatever reads it, `bridge` before the hot keys, commands,
// follower and preset files. Moving a declaration can hand a constructor something not yet built.
ApplicationServices::ApplicationServices(Options options)
    : folder(DataFolder::forCurrentUser()), settingsStore(loadedSettings(folder)),
      presetStore(loadedPresets(folder)), engine(engineOptions(options)), countedEngine(engine),
      poster(options.poster ? options.poster : std::make_shared<DroppingPoster>()), desktop(options),
      notifications(clock, *poster),
      metricsFile(desktop.metricsFile.empty()
                      ? nullptr
                      : std::make_unique<MetricsFile>(desktop.metricsFile, countedEngine)),
      hwmon(desktop.hwmonRoot.empty() ? nullptr : std::make_unique<HwmonSensorReader>(desktop.hwmonRoot)),
      bridge(BridgeServices{countedEngine, settingsStore, presetStore, mainThread, clock, notifications,
                            metricsFile.get(), hwmon.get()}),
      hotkeys(desktop.makeHotkeys ? desktop.makeHotkeys(bridge) : nullptr),
      commands(CommandServices{bridge, notifications, mainThread, desktop.loginItems.get(), hotkeys.get()}),
      follower(PowerAndWakeFollower::Services{bridge, commands, mainThread, desktop.wakeSource.get(),
                                              desktop.powerSource.get()}),
      presetFiles(bridge, commands, mainThread, desktop.presetDialogs.get(), folder) {}

void ApplicationServices::startControl() {
    commands.startInitialPresetIfNeeded();
    follower.followPowerSource();
}

bool ApplicationServices::saveUnsavedAtQuit() {
    if (bridge.saveUnsaved())
        return true;
    // The text is dereferenced unchecked, so a false from saveUnsaved() has to mean that there is
    // one.
    std::fprintf(stderr, "ventrix: quitting with changes unsaved: %s\n", bridge.unsavedText()->c_str());
    return false;
}

SMCEngineBridge& SMCEngineBridge::shared() {
    return ApplicationServices::shared().bridge;
}

NotificationEngine& NotificationEngine::shared() {
    return ApplicationServices::shared().notifications;
}
