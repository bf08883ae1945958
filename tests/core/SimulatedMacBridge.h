#pragma once

#include "settings/DataFolder.h"
#include "fanwarden/EngineRunner.h"
#include "FakeClock.h"
#include "control/NotificationEngine.h"
#include "settings/PresetStore.h"
#include "QueuedMainThread.h"
#include "RecordingPoster.h"
#include "control/ControlCommands.h"
#include "control/SMCEngineBridge.h"
#include "settings/SettingsStore.h"
#include "TempFolder.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

// The real engine on a simulated two-fan MacBook Pro: the application's layout in a folder of
// its own, the engine linked in beside it, and a machine file the engine reads and writes. The
// main thread is a drainable queue, or GLib's for tests that turn a main loop.
template <class MainThreadKind>
struct SimulatedMacBridgeOn {
    SimulatedMacBridgeOn() {
        namespace fs = std::filesystem;
        fs::create_directories(root / "bin");
        writeText((root / "bin" / "ventrix").string(), "");
        fs::create_symlink(FANWARDEN_PATH, root / "bin" / "fanwarden");
        fs::copy_file(VENTRIX_SOURCE_DIR "/resources/simulator/intel-macbook-pro.smc", machine);
        original = readText(machine);
        folder.create();
        settingsStore.load();
        presetStore.load();
        // The runner looks for the engine when it is made, so only once the layout exists.
        engine = std::make_unique<EngineRunner>(EngineRunner::Options{(root / "bin" / "ventrix").string(),
                                                                      tmp.file("installed"),
                                                                      std::chrono::seconds(20),
                                                                      {{"FANWARDEN_SIMULATOR", machine}}});
        bridge = std::make_unique<SMCEngineBridge>(
            BridgeServices{*engine, settingsStore, presetStore, mainThread, clock, notifications});
        commands = std::make_unique<ControlCommands>(CommandServices{*bridge, notifications, mainThread});
    }

    JsonValue poll() {
        std::promise<JsonValue> done;
        bridge->queue().async([&] { done.set_value(JsonValue::parse(bridge->pollNowSync().toCompactJson())); });
        return done.get_future().get();
    }

    // Waits until every task queued so far has run.
    void waitForQueue() {
        std::promise<void> done;
        bridge->queue().async([&] { done.set_value(); });
        done.get_future().get();
    }

    TempFolder tmp;
    std::filesystem::path root = tmp.path();
    std::string machine = tmp.file("machine.smc");
    std::string original;
    DataFolder folder{tmp.file("data")};
    SettingsStore settingsStore{folder.settingsFilePath()};
    PresetStore presetStore{folder.presetsFilePath()};
    std::unique_ptr<EngineRunner> engine;
    MainThreadKind mainThread;
    FakeClock clock;
    RecordingPoster poster;
    NotificationEngine notifications{clock, poster};
    std::unique_ptr<SMCEngineBridge> bridge;
    std::unique_ptr<ControlCommands> commands;
};

using SimulatedMacBridge = SimulatedMacBridgeOn<QueuedMainThread>;
