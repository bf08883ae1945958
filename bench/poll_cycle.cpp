// Times one poll cycle of the bridge on a scripted engine, the snapshot's JSON text included:
// a two-fan Mac reporting 40 sensors, with five custom presets and both fans under rules held
// at their targets, so the steady state writes nothing; then the same Mac with 40 hwmon channels
// of a sysfs tree read beside its SMC (a processor package and 15 cores, two NVMe drives, a GPU,
// a Wi-Fi card, ACPI zones) in a temporary folder. Then, in the same run, times what every
// poll also costs: one `fanwarden --json` run on a simulated Mac, and sets the two side by side
// in processor time (goal: the poll cycle within 5 % of one engine run).
//
// Usage: BUILD/bin/poll_cycle_bench [--benchmark_repetitions=N] [--engine_runs=N]

#include "FakeClock.h"
#include "FakeHwmonTree.h"
#include "ScriptedEngineRunner.h"
#include "TempFolder.h"
#include "control/HwmonSensorReader.h"
#include "control/MetricsExposition.h"
#include "control/MetricsFile.h"
#include "control/NotificationEngine.h"
#include "control/SMCEngineBridge.h"
#include "settings/DataFolder.h"
#include "settings/PresetStore.h"
#include "settings/SettingsStore.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

double threadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The poll cycle's processor time per cycle, one figure per repetition.
std::vector<double> pollCpuMicroseconds;

struct EngineRun {
    double wallMicroseconds = 0;
    double cpuMicroseconds = 0; // the engine's own, and ours spawning it and reading its report
};

// One `fanwarden --json` run as the application makes it: spawned, its report read to the end, reaped.
EngineRun runEngineOnce(const std::string& machineFile) {
    const std::string simulator = "FANWARDEN_SIMULATOR=" + machineFile;
    char* const envp[] = {const_cast<char*>(simulator.c_str()), nullptr};
    char* const argv[] = {const_cast<char*>(FANWARDEN_PATH), const_cast<char*>("--json"), nullptr};
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    const double ownBefore = threadCpuMicroseconds();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, FANWARDEN_PATH, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[16384];
    for (ssize_t n; !failed && (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    if (failed || ::wait4(pid, &status, 0, &usage) != pid || report.find("\"sensors\"") == std::string::npos)
        return {};
    const auto micro = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
    };
    EngineRun run;
    run.wallMicroseconds =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    run.cpuMicroseconds = micro(usage.ru_utime) + micro(usage.ru_stime) + threadCpuMicroseconds() - ownBefore;
    return run;
}

// A Mac's kernel sensors beside its SMC, 40 channels in all.
void addFortyHwmonChannels(FakeHwmonTree& tree) {
    using Device = FakeHwmonTree::Device;
    Device coretemp{"coretemp", "platform/coretemp.0", {}, {{1, "61000\n", "Package id 0"}}, {}};
    for (int core = 0; core < 15; ++core)
        coretemp.channels.push_back(
            {core + 2, std::to_string(55000 + core * 300) + "\n", "Core " + std::to_string(core)});
    tree.add(3, coretemp);
    for (int drive = 0; drive < 2; ++drive)
        tree.add(drive,
                 Device{"nvme",
                        "pci0000:00/0000:00:1d." + std::to_string(drive) + "/0000:0" +
                            std::to_string(drive + 3) + ":00.0/nvme/nvme" + std::to_string(drive),
                        {{"serial", "S4EWNF0M12345" + std::to_string(drive)},
                         {"model", "Samsung SSD 970 EVO Plus 1TB"}},
                        {{1, "38850\n", "Composite"}, {2, "41850\n", "Sensor 1"}, {3, "39850\n", "Sensor 2"}},
                        {}});
    tree.add(4, Device{"amdgpu",
                       "pci0000:00/0000:00:01.0/0000:01:00.0",
                       {},
                       {{1, "55000\n", "edge"}, {2, "61000\n", "junction"}, {3, "58000\n", "mem"}},
                       {{"power1_average", "15000000\n"}}});
    tree.add(5, Device{"iwlwifi_1", "pci0000:00/0000:00:1c.0/0000:04:00.0", {}, {{1, "40000\n", ""}}, {}});
    Device acpi{"acpitz", "", {}, {}, {}};
    for (int zone = 1; zone <= 15; ++zone)
        acpi.channels.push_back({zone, std::to_string(27800 + zone * 100) + "\n", ""});
    tree.add(6, acpi);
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
        const double cpuBefore = threadCpuMicroseconds();
        for (auto _ : state) {
            const std::string json = bridge.pollNowSync().toCompactJson();
            bytes += json.size();
            benchmark::DoNotOptimize(json.data());
        }
        pollCpuMicroseconds.push_back((threadCpuMicroseconds() - cpuBefore) /
                                      static_cast<double>(state.iterations()));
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

std::vector<double> hwmonPollCpuMicroseconds;

// The same steady poll with 40 hwmon channels read from a sysfs tree and merged into the report.
void BM_PollNowSyncWithFortyHwmonChannels(benchmark::State& state) {
    PollFixture f;
    FakeHwmonTree tree(f.tmp.file("sys"));
    addFortyHwmonChannels(tree);
    // Read as the kernel's /sys is: the inputs kept open between polls.
    HwmonSensorReader reader(f.tmp.file("sys"), HwmonSensorReader::Files::keptOpen);
    f.bridge.reset();
    BridgeServices services{f.engine, f.settingsStore, f.presetStore, f.mainThread, f.clock, f.notifications};
    services.extraSensors = &reader;
    f.bridge = std::make_unique<SMCEngineBridge>(services);
    std::promise<void> done;
    f.bridge->queue().async([&] {
        SMCEngineBridge& bridge = *f.bridge;
        bridge.fanOverrides()[0] =
            FanRule{.mode = "Sensor", .sensorKey = "TC_AVG", .minTemp = 60.0, .maxTemp = 85.0};
        bridge.fanOverrides()[1] = FanRule{.mode = "Constant", .rpm = 3000};
        for (int i = 0; i < 60; ++i)
            bridge.pollNowSync();
        const size_t writesBefore = f.engine.writes.size();
        const double cpuBefore = threadCpuMicroseconds();
        for (auto _ : state) {
            const std::string json = bridge.pollNowSync().toCompactJson();
            benchmark::DoNotOptimize(json.data());
        }
        hwmonPollCpuMicroseconds.push_back((threadCpuMicroseconds() - cpuBefore) /
                                           static_cast<double>(state.iterations()));
        state.counters["sensors"] = static_cast<double>(bridge.latestSnapshot()->sensors.size());
        if (f.engine.writes.size() != writesBefore)
            state.SkipWithError("the steady state wrote a fan");
        done.set_value();
    });
    done.get_future().wait();
}
BENCHMARK(BM_PollNowSyncWithFortyHwmonChannels)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The same steady poll with the Prometheus metrics file rewritten after it, as --metrics-file
// does: the figures are rendered on the queue and written by the file's own thread, so the
// difference to the one above is the rendering and the hand-over.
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
        metrics.flush(std::chrono::seconds(5));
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

int main(int argc, char** argv) {
    int engineRuns = 200;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--engine_runs=", 14) == 0)
            engineRuns = std::max(10, std::atoi(argv[i] + 14));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The engine on a private copy of the simulated MacBook Pro, which it locks and reads each run.
    TempFolder tmp;
    const std::string machine = tmp.file("intel-macbook-pro.smc");
    std::filesystem::copy_file(MACHINE_FILE, machine);
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < engineRuns; ++i) {
        const EngineRun run = runEngineOnce(machine);
        if (run.wallMicroseconds <= 0) {
            std::fprintf(stderr, "fanwarden --json failed on %s\n", machine.c_str());
            return 1;
        }
        wall.push_back(run.wallMicroseconds);
        cpu.push_back(run.cpuMicroseconds);
    }
    const double poll = median(pollCpuMicroseconds);
    std::printf("one fanwarden --json run, median of %d: %.0f us of processor time (%.0f us wall)\n",
                engineRuns, median(cpu), median(wall));
    std::printf(
        "poll cycle, median of %zu repetitions: %.1f us of processor time = %.1f %% of one engine run "
        "(goal: at most 5 %%)\n",
        pollCpuMicroseconds.size(), poll, 100.0 * poll / median(cpu));
    if (!hwmonPollCpuMicroseconds.empty()) {
        const double hwmonPoll = median(hwmonPollCpuMicroseconds);
        std::printf(
            "poll cycle with 40 hwmon channels, median of %zu repetitions: %.1f us of processor time = "
            "%.1f %% of one engine run\n",
            hwmonPollCpuMicroseconds.size(), hwmonPoll, 100.0 * hwmonPoll / median(cpu));
    }
    return 0;
}
