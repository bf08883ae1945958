// Times one poll cycle of the bridge on a scripted engine, the snapshot's JSON text included:
// a two-fan Mac reporting 40 sensors, with five custom presets and both fans under rules held
// at their targets, so the steady state writes nothing.
//
// Usage: BUILD/bin/poll_cycle_bench [--benchmark_repetitions=N]

#include "settings/DataFolder.h"
#include "FakeClock.h"
#include "control/MetricsExposition.h"
#include "control/MetricsFile.h"
#include "control/NotificationEngine.h"
#include "settings/PresetStore.h"
#include "control/SMCEngineBridge.h"
#include "ScriptedEngineRunner.h"
#include "settings/SettingsStore.h"
#include "TempFolder.h"

#include <benchmark/benchmark.h>
#include <future>
#include <string>

namespace {

// The main thread of a benchmark never runs: posted tasks are dropped as they come.
class DroppingMainThread : public MainThread {
  public:
    void post(Task) override {}
    void postAfter(std::chrono::milliseconds, Task) override {}
};

class SilentPoster : public NotificationPoster {
  public:
    void postNotification(const std::string&, const std::string&) override {}
};

RawSMCResponse twoFansFortySensors() {
    RawSMCResponse report;
    report.smcConnected = true;
    report.hwModel = "MacBookPro16,1";
    report.fanCount = 2;
    report.fans = {RawSMCFan{0, "Left Side", 3542, 2160, 5616, 3542, "Constant"},
                   RawSMCFan{1, "Right Side", 3000, 1996, 5186, 3000, "Constant"}};
    const char* groups[] = {"CPU", "GPU", "Battery", "Memory", "Storage", "System"};
    report.sensors.push_back(RawSMCSensor{"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "sp78", 70.0, 158.0});
    for (int i = 1; i < 40; ++i) {
        const double celsius = 30.0 + i * 0.75;
        report.sensors.push_back(RawSMCSensor{"T" + std::to_string(1000 + i).substr(1),
                                              "Sensor " + std::to_string(i), groups[i % 6], "cpu", "sp78",
                                              celsius, celsius * 1.8 + 32.0});
    }
    return report;
}

struct PollFixture {
    TempFolder tmp;
    DataFolder folder{tmp.file("Ventrix")};
    SettingsStore settingsStore{folder.settingsFilePath()};
    PresetStore presetStore{folder.presetsFilePath()};
    ScriptedEngineRunner engine;
    DroppingMainThread mainThread;
    FakeClock clock;
    SilentPoster poster;
    NotificationEngine notifications{clock, poster};
    std::unique_ptr<SMCEngineBridge> bridge;

    PollFixture() {
        folder.create();
        settingsStore.load();
        presetStore.load();
        settingsStore.settings().topbarSensor = "TC_AVG";
        settingsStore.settings().controlSensor = "TC_AVG";
        for (const char* name : {"Quiet", "Balanced", "Gaming", "Render", "Night"})
            presetStore.customPresets()[name] = {
                {"0", FanRule{.mode = "Constant", .rpm = 2500}},
                {"1", FanRule{.mode = "Sensor", .sensorKey = "TC_AVG", .minTemp = 55.0, .maxTemp = 80.0}}};
        engine.reports = {twoFansFortySensors()};
        bridge = std::make_unique<SMCEngineBridge>(
            BridgeServices{engine, settingsStore, presetStore, mainThread, clock, notifications});
    }
};

void BM_PollNowSync(benchmark::State& state) {
    PollFixture f;
    std::promise<void> done;
    f.bridge->queue().async([&] {
        SMCEngineBridge& bridge = *f.bridge;
        // Fan 0 follows the curve to 3542 RPM at 70 °C, fan 1 holds 3000 RPM: both as reported.
        bridge.fanOverrides()[0] =
            FanRule{.mode = "Sensor", .sensorKey = "TC_AVG", .minTemp = 60.0, .maxTemp = 85.0};
        bridge.fanOverrides()[1] = FanRule{.mode = "Constant", .rpm = 3000};
        for (int i = 0; i < 60; ++i) // a full history
            bridge.pollNowSync();
        const size_t writesBefore = f.engine.writes.size();

        size_t bytes = 0;
        for (auto _ : state) {
            const std::string json = bridge.pollNowSync().toCompactJson();
            bytes += json.size();
            benchmark::DoNotOptimize(json.data());
        }
        state.counters["json_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
        if (f.engine.writes.size() != writesBefore)
            state.SkipWithError("the steady state wrote a fan");
        done.set_value();
    });
    done.get_future().wait();
}
BENCHMARK(BM_PollNowSync)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The same steady poll with the Prometheus metrics file rewritten after it, as --metrics-file
// does (on the temporary folder's file system); the difference to the one above is its cost.
void BM_PollNowSyncWithMetricsFile(benchmark::State& state) {
    PollFixture f;
    CountedEngine counted(f.engine);
    MetricsFile metrics(f.tmp.file("ventrix.prom"), counted);
    f.bridge.reset();
    BridgeServices services{counted, f.settingsStore, f.presetStore, f.mainThread, f.clock, f.notifications};
    services.metricsFile = &metrics;
    f.bridge = std::make_unique<SMCEngineBridge>(services);
    std::promise<void> done;
    f.bridge->queue().async([&] {
        SMCEngineBridge& bridge = *f.bridge;
        bridge.fanOverrides()[0] =
            FanRule{.mode = "Sensor", .sensorKey = "TC_AVG", .minTemp = 60.0, .maxTemp = 85.0};
        bridge.fanOverrides()[1] = FanRule{.mode = "Constant", .rpm = 3000};
        for (int i = 0; i < 60; ++i)
            bridge.pollNowSync();
        for (auto _ : state) {
            const std::string json = bridge.pollNowSync().toCompactJson();
            benchmark::DoNotOptimize(json.data());
        }
        state.counters["metrics_bytes"] = static_cast<double>(readText(metrics.path()).size());
        done.set_value();
    });
    done.get_future().wait();
}
BENCHMARK(BM_PollNowSyncWithMetricsFile)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// Rendering the exposition text alone, without the file.
void BM_RenderMetrics(benchmark::State& state) {
    PollFixture f;
    StateSnapshot snapshot;
    std::promise<void> done;
    f.bridge->queue().async([&] {
        snapshot = f.bridge->pollNowSync();
        done.set_value();
    });
    done.get_future().wait();
    for (auto _ : state) {
        const std::string text = renderMetrics(snapshot, MetricsCounters{1000, {}}, 1765900000.0);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_RenderMetrics)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
