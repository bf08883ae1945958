#pragma once

#include "FakeClock.h"
#include "QueuedMainThread.h"
#include "RecordingPoster.h"
#include "ScriptedEngineRunner.h"
#include "SMCEngineBridge.h"
#include "../core/TempFolder.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Desktop services that only count what they were asked to do.
struct RecordingDesktop : LoginItemManager, GlobalHotkeySync, WakeSource, PresetFileDialogs {
    std::vector<bool> loginItemChanges;
    int hotkeySyncs = 0;
    std::function<void()> wakeHandler;
    std::optional<std::string> chosenFile;
    std::vector<std::string> warnings;

    void setEnabled(bool enabled) override { loginItemChanges.push_back(enabled); }
    void syncWithSettings() override { ++hotkeySyncs; }
    void observeWake(std::function<void()> handler) override { wakeHandler = std::move(handler); }
    std::optional<std::string> chooseExportFile(const std::string&, const std::string&) override { return chosenFile; }
    std::optional<std::string> chooseImportFile(const std::string&) override { return chosenFile; }
    void showWarning(const std::string& message, const std::string&) override { warnings.push_back(message); }
};

// A bridge over a scripted engine, with its files in a temporary folder and a main thread the
// test turns by hand.
class CommandHarness {
  public:
    CommandHarness() {
        settingsStore.load();
        presetStore.load();
    }

    // Builds the bridge; set up the files and the engine's script first.
    SMCEngineBridge& start() {
        bridge = std::make_unique<SMCEngineBridge>(BridgeServices{engine, settingsStore, presetStore, mainThread, clock,
                                                                  notifications, &desktop, &desktop, &desktop,
                                                                  &desktop});
        return *bridge;
    }

    // Waits until everything queued so far has run, then delivers what it posted.
    void settle() {
        std::promise<void> done;
        bridge->queue().async([&done] { done.set_value(); });
        done.get_future().wait();
        mainThread.drain();
    }

    // Runs a task on the bridge queue and waits for it.
    void onQueue(const std::function<void()>& task) {
        std::promise<void> done;
        bridge->queue().async([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

    TempFolder folder;
    SettingsStore settingsStore{folder.file("settings.json")};
    PresetStore presetStore{folder.file("presets.json")};
    ScriptedEngineRunner engine;
    QueuedMainThread mainThread;
    FakeClock clock;
    RecordingPoster poster;
    NotificationEngine notifications{clock, poster};
    RecordingDesktop desktop;
    std::unique_ptr<SMCEngineBridge> bridge;
};
