// The desktop application with thousands of custom presets: `ventrix --simulate --verbose`
// under an X server and session bus of its own, with a tray watcher, the window hidden and the
// "Full Blast" preset driving the fans. Reports the main thread's processor time per poll, the
// share of a core the application takes at rest, and how long SIGTERM takes to hand the fans
// back. Goals: under 2 ms per poll and under 1 % of a core at 10,000 presets; SIGTERM within
// 2 s at any count.
//
// Usage: BUILD/bin/many_presets_bench [SECONDS [COUNT...]] (defaults: 45, 1000 10000 100000).
// It starts xvfb-run and dbus-run-session itself.

#include "PanelHost.h"
#include "ProcessStat.h"
#include "TempFolder.h"
#include "VentrixProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kInsideVariable = "VENTRIX_PRESETS_BENCH_INSIDE";

// Processor seconds of one thread (the main thread's id is the process id) or of the process.
double cpuSeconds(const std::string& statPath) {
    const auto stat = readProcessStat(statPath);
    return stat ? static_cast<double>(stat->ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) : 0;
}

size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Reads the application's output while the watcher in this process answers its calls.
void pump(Clock::duration duration, VentrixProcess& ventrix) {
    const auto end = Clock::now() + duration;
    ventrix.waitForOutput(
        [&](const std::string&) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return Clock::now() >= end;
        },
        std::chrono::ceil<std::chrono::seconds>(duration) + 1s);
}

std::string presetsJson(int count) {
    std::string json = "{";
    for (int i = 0; i < count; ++i) {
        char entry[96];
        std::snprintf(entry, sizeof entry,
                      "%s\"Preset %06d\": {\"0\": {\"mode\": \"Constant\", \"rpm\": 3000}}", i ? ", " : "",
                      i);
        json += entry;
    }
    return json + "}";
}

bool fansHandedBack(const std::string& machineFile) {
    const std::string engine = fs::path(VENTRIX_PATH).parent_path() / "fanwarden";
    const std::string command = "FANWARDEN_SIMULATOR='" + machineFile + "' '" + engine + "' --json";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return false;
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    return out.find("\"fs_mask\": 0,") != std::string::npos &&
           out.find("\"mode\": \"Forced\"") == std::string::npos;
}

int measure(int count, int seconds) {
    TempFolder home;
    for (const char* name : {"config/Ventrix", "state", "data", "cache"})
        fs::create_directories(home.file(name));
    writeText(home.file("config/Ventrix/presets.json"), presetsJson(count));
    writeText(home.file("config/Ventrix/settings.json"),
              R"({"active_preset": "Full Blast", "start_minimized": true, "suppress_move_prompt": true})");
    // Checked for updates a moment ago: no fetch during the measurement.
    char now[32];
    const std::time_t clock = std::time(nullptr);
    std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&clock));
    writeText(home.file("config/Ventrix/state.ini"),
              std::string("[Ventrix]\nVentrixLastUpdateCheckDate=") + now + "\n");
    const auto inherited = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const VentrixProcess::Environment environment{
        {"HOME", home.path()},
        {"PATH", inherited("PATH")},
        {"DISPLAY", inherited("DISPLAY")},
        {"XAUTHORITY", inherited("XAUTHORITY")},
        {"DBUS_SESSION_BUS_ADDRESS", inherited("DBUS_SESSION_BUS_ADDRESS")},
        {"DBUS_SYSTEM_BUS_ADDRESS", inherited("DBUS_SESSION_BUS_ADDRESS")},
        {"XDG_CONFIG_HOME", home.file("config")},
        {"XDG_STATE_HOME", home.file("state")},
        {"XDG_DATA_HOME", home.file("data")},
        {"XDG_CACHE_HOME", home.file("cache")},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"NO_AT_BRIDGE", "1"}};
    GDBusConnection* panel = panelConnection();
    TestWatcher watcher(panel);
    VentrixProcess ventrix(VENTRIX_PATH, {"--simulate", "--verbose"}, environment);

    // Settled: a few polls in, the preset applied and the menus built.
    const auto launched = Clock::now();
    while (lines(ventrix.out()) < 4 && Clock::now() - launched < 120s)
        pump(200ms, ventrix);
    if (lines(ventrix.out()) < 4 || watcher.items.empty()) {
        std::fprintf(stderr, "%d presets: no steady polling (tray items %zu)\n%s", count,
                     watcher.items.size(), ventrix.err().c_str());
        g_object_unref(panel);
        return 1;
    }
    const std::string process = "/proc/" + std::to_string(ventrix.pid());
    const double mainBefore = cpuSeconds(process + "/task/" + std::to_string(ventrix.pid()) + "/stat");
    const double allBefore = cpuSeconds(process + "/stat");
    const size_t pollsBefore = lines(ventrix.out());
    const auto start = Clock::now();
    pump(std::chrono::seconds(seconds), ventrix);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double mainThread =
        cpuSeconds(process + "/task/" + std::to_string(ventrix.pid()) + "/stat") - mainBefore;
    const double all = cpuSeconds(process + "/stat") - allBefore;
    const size_t polls = lines(ventrix.out()) - pollsBefore;

    const auto signalled = Clock::now();
    ventrix.signal(SIGTERM);
    const auto status = ventrix.waitForExit(30s);
    const double exitSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    const bool handedBack = fansHandedBack(home.file("state/Ventrix/simulator/intel-macbook-pro.smc"));

    std::printf(
        "%7d presets | %3zu polls in %4.0f s | main thread %6.2f ms/poll | ventrix %5.2f %% of a core | "
        "SIGTERM: exit %s in %.2f s, fans %s\n",
        count, polls, wall, polls ? 1000.0 * mainThread / static_cast<double>(polls) : 0.0,
        100.0 * all / wall, status ? std::to_string(*status).c_str() : "none", exitSeconds,
        handedBack ? "handed back" : "STILL FORCED");
    std::fflush(stdout);
    g_object_unref(panel);
    return status == 0 && handedBack ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv(kInsideVariable) == nullptr) {
        // Again, inside an X server and a session bus of our own.
        ::setenv(kInsideVariable, "1", 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<char*> words{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                 const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self.data()};
        words.insert(words.end(), argv + 1, argv + argc);
        words.push_back(nullptr);
        ::execvp(words[0], words.data());
        std::perror("xvfb-run");
        return 1;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 45;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000, 100000};
    if (seconds <= 0) {
        std::fprintf(stderr, "Usage: %s [SECONDS [COUNT...]]\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (const int count : counts)
        failures += measure(count, seconds);
    return failures == 0 ? 0 : 1;
}
