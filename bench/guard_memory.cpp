// The crash guard's memory while the application runs: `ventrix --simulate --verbose`, headless or
// (with --desktop) the window application, a few polls in; then the PSS of its ventrix-guard from
// /proc/PID/smaps_rollup, the libraries it shares with the application counted at their share.
// Goal: at most 3 MB in either mode.
//
// Usage: BUILD/bin/guard_memory_bench [--desktop]. The desktop mode needs a display and a session
// bus of its own: xvfb-run -a dbus-run-session -- BUILD/bin/guard_memory_bench --desktop.

#include "ProcessStat.h"
#include "TempFolder.h"
#include "VentrixProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr long kGoalKilobytes = 3 * 1024;
constexpr size_t kSettledPolls = 4;

std::string inherited(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

pid_t guardOf(pid_t parent) {
    const std::vector<pid_t> guards = childrenNamed(parent, "ventrix-guard");
    return guards.empty() ? -1 : guards.front();
}

} // namespace

int main(int argc, char** argv) {
    const bool desktop = argc > 1 && std::string(argv[1]) == "--desktop";
    TempFolder home;
    std::filesystem::create_directories(home.file("config/Ventrix"));
    // No move offer in front of the window, and no update check during the run.
    writeText(home.file("config/Ventrix/settings.json"), "{\"suppress_move_prompt\": true}\n");
    writeText(home.file("config/Ventrix/state.ini"),
              "[Ventrix]\nVentrixLastUpdateCheckDate=2999-01-01T00:00:00Z\n");
    VentrixProcess::Environment environment{{"HOME", home.path()},
                                            {"PATH", inherited("PATH")},
                                            {"XDG_CONFIG_HOME", home.file("config")},
                                            {"XDG_STATE_HOME", home.file("state")},
                                            {"XDG_DATA_HOME", home.file("data")},
                                            {"XDG_CACHE_HOME", home.file("cache")}};
    std::vector<std::string> arguments{"--simulate", "--verbose"};
    if (desktop) {
        for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
            environment[name] = inherited(name);
        environment["NO_AT_BRIDGE"] = "1";
    } else {
        arguments.insert(arguments.begin(), "--headless");
    }
    VentrixProcess ventrix(VENTRIX_PATH, arguments, environment);
    const bool settled = ventrix.waitForOutput(
        [](const std::string& out) {
            return static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >= kSettledPolls;
        },
        120s);
    const pid_t guard = guardOf(ventrix.pid());
    if (!settled || guard < 0) {
        std::fprintf(stderr, "no steady polling or no guard:\n%s", ventrix.err().c_str());
        return 1;
    }
    const long guardPss = pssKilobytes(guard);
    const long applicationPss = pssKilobytes(ventrix.pid());
    std::printf("%s: crash guard PSS %ld kB (goal at most %ld kB); the application's own %ld kB\n",
                desktop ? "desktop" : "headless", guardPss, kGoalKilobytes, applicationPss);
    ventrix.signal(SIGTERM);
    ventrix.waitForExit(20s);
    return guardPss >= 0 && guardPss <= kGoalKilobytes ? 0 : 1;
}
