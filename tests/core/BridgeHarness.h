#pragma once

#include "settings/DataFolder.h"
#include "FakeClock.h"
#include "control/NotificationEngine.h"
#include "settings/PresetStore.h"
#include "QueuedMainThread.h"
#include "RecordingDesktop.h"
#include "RecordingPoster.h"
#include "control/ControlCommands.h"
#include "control/PowerAndWakeFollower.h"
#include "control/SMCEngineBridge.h"
#include "ScriptedEngineRunner.h"
#include "settings/SettingsStore.h"
#include "TempFolder.h"

#include <future>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

inline RawSMCFan makeFan(std::int64_t index, std::int64_t minRpm, std::int64_t maxRpm, std::int64_t targetRpm,
                         std::string mode = "Auto", std::int64_t actualRpm = -1) {
    return RawSMCFan{index,
                     "Fan " + std::to_string(index),
                     actualRpm < 0 ? targetRpm : actualRpm,
                     minRpm,
                     maxRpm,
                     targetRpm,
                     std::move(mode)};
}

inline RawSMCSensor makeSensor(std::string key, double celsius, std::string group = "CPU",
                               std::string name = "") {
    if (name.empty())
        name = key + " sensor";
    return RawSMCSensor{std::move(key), std::move(name), std::move(group),    "cpu",
                        "sp78",         celsius,         celsius * 1.8 + 32.0};
}

inline RawSMCResponse makeReport(std::vector<RawSMCFan> fans, std::vector<RawSMCSensor> sensors) {
    RawSMCResponse report{true,
                          0,
                          501,
                          "MacBookPro16,1",
                          static_cast<std::int64_t>(fans.size()),
                          0,
                          std::move(fans),
                          std::move(sensors)};
    return report;
}

// A bridge and its collaborators over scripted services and a data folder of its own. Work handed to onQueue runs on
// the bridge's queue while the test waits, so the fakes may be read between calls.
class BridgeHarness {
  public:
    BridgeHarness() = default;
    // A bridge that writes its metrics through the given file.
    explicit BridgeHarness(MetricsFile& metrics) : metricsFile(&metrics) {}
    // A bridge that appends the given source's sensors to every report.
    explicit BridgeHarness(SensorSource& sensors) : extraSensors(&sensors) {}

    MetricsFile* metricsFile = nullptr;
    SensorSource* extraSensors = nullptr;
    TempFolder tmp;
    DataFolder folder{tmp.file("Ventrix")};
    SettingsStore settingsStore{folder.settingsFilePath()};
    PresetStore presetStore{folder.presetsFilePath()};
    ScriptedEngineRunner engine;
    QueuedMainThread mainThread;
    FakeClock clock;
    RecordingPoster poster;
    NotificationEngine notifications{clock, poster};
    RecordingDesktop desktop;
    SMCEngineBridge bridge{init()};
    ControlCommands commands{CommandServices{bridge, notifications, mainThread, &desktop, &desktop}};
    PowerAndWakeFollower follower{PowerAndWakeFollower::Services{bridge, commands, mainThread, &desktop, &desktop}};

    // At launch, as the application starts the control loop.
    void startControl() {
        commands.startInitialPresetIfNeeded();
        follower.followPowerSource();
    }

    template <class Work> auto onQueue(Work work) {
        using Result = std::invoke_result_t<Work, SMCEngineBridge&>;
        std::promise<Result> done;
        bridge.queue().async([&] {
            if constexpr (std::is_void_v<Result>) {
                work(bridge);
                done.set_value();
            } else {
                done.set_value(work(bridge));
            }
        });
        return done.get_future().get();
    }

    // Waits until every task queued so far has run.
    void waitForQueue() {
        onQueue([](SMCEngineBridge&) {});
    }

    // Waits for the queue, then runs what it handed to the main thread.
    void settle() {
        waitForQueue();
        mainThread.drain();
    }

    // One poll cycle over the given report; the event stays on the main thread until drained.
    JsonValue poll(const RawSMCResponse& report) {
        engine.reports = {report};
        return onQueue([](SMCEngineBridge& b) { return JsonValue::parse(b.pollNowSync().toCompactJson()); });
    }

    void setRule(std::int64_t fanIndex, FanRule rule) {
        onQueue([&](SMCEngineBridge& b) { b.fanOverrides()[fanIndex] = std::move(rule); });
    }

    template <class Change> void changeSettings(Change change) {
        onQueue([&](SMCEngineBridge& b) { change(b.settings()); });
    }

    std::vector<ScriptedEngineRunner::FanWrite> takeWrites() { return std::exchange(engine.writes, {}); }

  private:
    BridgeServices init() {
        folder.create();
        settingsStore.load();
        presetStore.load();
        return BridgeServices{engine, settingsStore, presetStore, mainThread,
                              clock,  notifications, metricsFile, extraSensors};
    }
};

// The fan entry of a snapshot for one fan, by position.
inline const JsonValue& fanEntry(const JsonValue& snapshot, std::size_t position = 0) {
    return snapshot.at("fans").at(position);
}
