// Measures the desktop application at rest: `ventrix --simulate --verbose` under an X server and
// session bus of its own, with the fans settled at their preset's target, first for a while with
// the window hidden, then with it shown. Reports the share of one core the application takes (the
// ventrix process, the engine runs it waits for, WebKit's processes, the crash guard), beside what
// the simulated Mac's physics and the X server's drawing take, and the fan writes per poll; then
// the application's threads by name, with how often each woke per poll; then each process's
// memory (PSS) at the end of each phase. When the page rests before the hidden phase would end
// (REST_SECONDS, the application's VENTRIX_PAGE_REST_SECONDS, shorter than HIDDEN_SECONDS), the
// hidden phase starts once it has rested, and after the shown phase the window is hidden until
// the page rests and shown again five times, timing each page's way back to a current picture.
// Goals: at most 0.25 % hidden, 1 % shown; no fan write once the fans are at target; hidden, the
// application at most 1.5 times its engine runs and 100 MB; the page back in 500 ms (median).
//
// Usage: BUILD/bin/desktop_cpu_share [HIDDEN_SECONDS [SHOWN_SECONDS [PRESET [REST_SECONDS]]]]
// (defaults: 60, 60, "Full Blast", 120). It starts xvfb-run and dbus-run-session itself.

#include "ApplicationBus.h"
#include "ProcessStat.h"
#include "TempFolder.h"
#include "VentrixProcess.h"
#include "X11Display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 60s;
// Set once the benchmark runs inside its own display and bus.
const char* const kInsideVariable = "VENTRIX_DESKTOP_BENCH_INSIDE";
// The title carries the model once the first snapshot has arrived.
const char* const kWindowPattern = "^Ventrix - Thermal & Fan Controller \\(";
// Polls in a row without a fan write that count as settled.
constexpr size_t kSettledPolls = 3;

// One process as /proc/PID/stat gives it, and its program.
struct ProcessTimes : ProcessStat {
    std::string program; // file name of its executable (the stat line cuts names to 15 characters)
};
using ProcessTable = std::map<pid_t, ProcessTimes>;

// One thread of the application: its processor time and how often it has been switched in,
// which for a thread that sleeps between jobs is how often it woke.
struct ThreadTimes : ProcessStat {
    std::string label; // program: thread name
    long long switches = 0;
};
using ThreadTable = std::map<pid_t, ThreadTimes>;

long long contextSwitches(const std::string& statusPath) {
    std::istringstream status(readText(statusPath));
    long long switches = 0;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            switches += std::stoll(line.substr(line.find(':') + 1));
    return switches;
}

ThreadTable threadsOf(const ProcessTable& processes) {
    ThreadTable threads;
    for (const auto& [pid, process] : processes) {
        if (process.program == "fanwarden" || process.program == "ventrix-simulator")
            continue;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            const auto stat = readProcessStat(entry.path() / "stat");
            if (!stat)
                continue;
            threads[stat->pid] = {*stat, process.program + ": " + stat->name,
                                  contextSwitches(entry.path() / "status")};
        }
    }
    return threads;
}

ProcessTable allProcesses() {
    ProcessTable table;
    for (const ProcessStat& stat : allProcessStats()) {
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/" + std::to_string(stat.pid) + "/exe", error);
        table[stat.pid] = {stat, error ? stat.name : program.filename().string()};
    }
    return table;
}

ProcessTable treeOf(pid_t root, const ProcessTable& all) {
    ProcessTable tree;
    for (std::vector<pid_t> pending{root}; !pending.empty();) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const auto found = all.find(pid);
        if (found == all.end())
            continue;
        tree.insert(*found);
        for (const auto& [child, times] : all)
            if (times.parent == pid)
                pending.push_back(child);
    }
    return tree;
}

// The Xvfb that xvfb-run started for us: a child of one of our ancestors.
std::optional<pid_t> ourDisplayServer(const ProcessTable& all) {
    std::vector<pid_t> ancestors;
    for (pid_t pid = ::getppid(); pid > 1;) {
        ancestors.push_back(pid);
        const auto found = all.find(pid);
        pid = found != all.end() ? found->second.parent : 0;
    }
    for (const auto& [pid, times] : all)
        if (times.program == "Xvfb" &&
            std::find(ancestors.begin(), ancestors.end(), times.parent) != ancestors.end())
            return pid;
    return std::nullopt;
}

// What each engine run logged: the stand-in's own processor time, then the command line.
struct EngineRuns {
    size_t polls = 0;  // --json
    size_t writes = 0; // --set-constant, --set-auto, --set-all-auto
    double standInSeconds = 0;
    std::vector<std::string> commands;
};

EngineRuns engineRunsIn(const std::string& log) {
    EngineRuns runs;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        runs.standInSeconds += std::stod(line.substr(0, space)) / 1e6;
        const std::string command = line.substr(space + 1);
        runs.polls += command.starts_with("--json");
        runs.writes += command.starts_with("--set-");
        runs.commands.push_back(command);
    }
    return runs;
}

// The state of everything measured at one moment.
struct Probe {
    Clock::time_point at;
    ProcessTable application;
    ThreadTable threads;
    std::optional<ProcessTimes> displayServer;
    size_t logSize = 0;
};

// Memory by program (ventrix, WebKit's processes, the crash guard), in kB of PSS.
using MemoryTable = std::map<std::string, long>;

MemoryTable memoryOf(const ProcessTable& application) {
    MemoryTable memory;
    for (const auto& [pid, process] : application)
        if (process.program != "fanwarden" && process.program != "ventrix-simulator")
            if (const long pss = pssKilobytes(pid); pss >= 0)
                memory[process.program] += pss;
    return memory;
}

long totalOf(const MemoryTable& memory) {
    long total = 0;
    for (const auto& [program, kilobytes] : memory)
        total += kilobytes;
    return total;
}

// What a kind of thread did between two probes, all its threads together.
struct ThreadActivity {
    double seconds = 0;
    long long wakeUps = 0;
};

// Processor seconds spent between two probes, by whom.
struct PhaseTimes {
    double wall = 0;
    double ventrix = 0;
    double engine = 0;
    std::map<std::string, double> helpers; // WebKit's processes, by program
    double simulator = 0;
    double displayServer = 0;
    std::map<std::string, ThreadActivity> threads; // by program and thread name
    EngineRuns runs;
    MemoryTable memory; // at the phase's end

    double application() const {
        double total = ventrix + engine;
        for (const auto& [program, seconds] : helpers)
            total += seconds;
        return total;
    }
};

// The private installation: FOLDER/bin/ventrix and ventrix-simulator as built, the logging
// stand-in as bin/fanwarden in front of engine/fanwarden, the built resources as share/ventrix,
// and a home with empty XDG folders.
class Installation {
  public:
    Installation() {
        for (const char* name :
             {"bin", "libexec/ventrix", "engine", "home", "config/Ventrix", "state", "data", "cache"})
            fs::create_directories(folder_.file(name));
        // Copies, not links: both find their neighbours from their own path.
        fs::copy_file(VENTRIX_PATH, folder_.file("bin/ventrix"));
        fs::copy_file(GUARD_PATH, folder_.file("libexec/ventrix/ventrix-guard"));
        fs::copy_file(SIMULATOR_PATH, folder_.file("bin/ventrix-simulator"));
        fs::copy_file(ENGINE_LOGGER_PATH, folder_.file("bin/fanwarden"));
        fs::copy_file(FANWARDEN_PATH, folder_.file("engine/fanwarden"));
        fs::create_directories(folder_.file("share"));
        fs::create_directory_symlink(RESOURCE_DIR, folder_.file("share/ventrix"));
        // This folder looks like a release folder elsewhere than its home: say no to the move
        // offer, as a user who placed it on purpose would.
        writeText(folder_.file("config/Ventrix/settings.json"), "{\"suppress_move_prompt\": true}\n");
        // Checked for updates a moment ago: no fetch during the measurement.
        char now[32];
        const std::time_t seconds = std::time(nullptr);
        std::strftime(now, sizeof(now), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&seconds));
        writeText(folder_.file("config/Ventrix/state.ini"),
                  std::string("[Ventrix]\nVentrixLastUpdateCheckDate=") + now + "\n");
    }

    std::unique_ptr<VentrixProcess> launch(double restSeconds) const {
        const auto inherited = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value != nullptr ? value : "");
        };
        const VentrixProcess::Environment environment{
            {"HOME", folder_.file("home")},
            {"PATH", inherited("PATH")},
            {"DISPLAY", inherited("DISPLAY")},
            {"XAUTHORITY", inherited("XAUTHORITY")},
            {"DBUS_SESSION_BUS_ADDRESS", inherited("DBUS_SESSION_BUS_ADDRESS")},
            // Keeps the wake listener off the machine's own system bus.
            {"DBUS_SYSTEM_BUS_ADDRESS", inherited("DBUS_SESSION_BUS_ADDRESS")},
            {"XDG_CONFIG_HOME", folder_.file("config")},
            {"XDG_STATE_HOME", folder_.file("state")},
            {"XDG_DATA_HOME", folder_.file("data")},
            {"XDG_CACHE_HOME", folder_.file("cache")},
            // Xvfb has no GL: WebKit draws nothing unless it composites in software.
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"NO_AT_BRIDGE", "1"},
            {"VENTRIX_PAGE_REST_SECONDS", std::to_string(restSeconds)}};
        // Verbose: it says when a page that rested is drawn again.
        return std::make_unique<VentrixProcess>(
            folder_.file("bin/ventrix"), std::vector<std::string>{"--simulate", "--verbose"}, environment);
    }

    std::string engineLog() const { return readText(folder_.file("engine.log")); }

  private:
    TempFolder folder_;
};

Probe probe(const VentrixProcess& ventrix, const Installation& installation) {
    const ProcessTable all = allProcesses();
    Probe result{Clock::now(), treeOf(ventrix.pid(), all), {}, std::nullopt, installation.engineLog().size()};
    result.threads = threadsOf(result.application);
    if (const auto server = ourDisplayServer(all))
        result.displayServer = all.at(*server);
    return result;
}

// Whether the first probe saw this process or thread (a reused id has another start time).
bool seenBefore(const ProcessStat& after, const ProcessStat* before) {
    return before != nullptr && before->startTime == after.startTime;
}

long long since(const ProcessStat& after, const ProcessStat* before, long long ProcessStat::*field) {
    return after.*field - (seenBefore(after, before) ? before->*field : 0);
}

PhaseTimes between(const Probe& start, const Probe& end, const Installation& installation) {
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    PhaseTimes phase;
    phase.wall = std::chrono::duration<double>(end.at - start.at).count();
    long long reaped = 0;
    for (const auto& [pid, after] : end.application) {
        const auto found = start.application.find(pid);
        const ProcessTimes* before = found != start.application.end() ? &found->second : nullptr;
        const double own = static_cast<double>(since(after, before, &ProcessStat::ticks)) * tick;
        // A running engine counts once its parent has waited for it.
        if (after.program == "fanwarden")
            continue;
        if (after.program == "ventrix-simulator") {
            phase.simulator += own;
            continue;
        }
        reaped += since(after, before, &ProcessStat::reapedTicks);
        if (after.program == "ventrix")
            phase.ventrix += own;
        else
            phase.helpers[after.program] += own;
    }
    for (const auto& [tid, after] : end.threads) {
        const auto found = start.threads.find(tid);
        const ThreadTimes* before = found != start.threads.end() ? &found->second : nullptr;
        ThreadActivity& activity = phase.threads[after.label];
        activity.seconds += static_cast<double>(since(after, before, &ProcessStat::ticks)) * tick;
        activity.wakeUps += after.switches - (seenBefore(after, before) ? before->switches : 0);
    }
    if (start.displayServer && end.displayServer)
        phase.displayServer =
            static_cast<double>(since(*end.displayServer, &*start.displayServer, &ProcessStat::ticks)) * tick;
    phase.runs = engineRunsIn(installation.engineLog().substr(start.logSize, end.logSize - start.logSize));
    phase.engine = static_cast<double>(reaped) * tick - phase.runs.standInSeconds;
    phase.memory = memoryOf(end.application);
    return phase;
}

size_t pollsSoFar(const Installation& installation) {
    return engineRunsIn(installation.engineLog()).polls;
}

bool nextPoll(const Installation& installation) {
    const size_t before = pollsSoFar(installation);
    return eventually([&] { return pollsSoFar(installation) > before; }, kLimit);
}

// The preset's writes are done once the last few runs are all polls.
bool settled(const Installation& installation, size_t runsBefore) {
    return eventually(
        [&] {
            const std::vector<std::string> commands = engineRunsIn(installation.engineLog()).commands;
            if (commands.size() < runsBefore + kSettledPolls + 1)
                return false;
            for (size_t i = commands.size() - kSettledPolls; i < commands.size(); ++i)
                if (!commands[i].starts_with("--json"))
                    return false;
            return true;
        },
        kLimit);
}

bool windowVisible(bool visible) {
    return eventually([&] { return X11Display::windowsNamed(kWindowPattern, true).empty() != visible; },
                      kLimit);
}

PhaseTimes measure(VentrixProcess& ventrix, const Installation& installation, int seconds) {
    const Probe start = probe(ventrix, installation);
    // Reads the application's output as it comes, so it never waits on a full pipe.
    ventrix.waitForOutput([](const std::string&) { return false; }, std::chrono::seconds(seconds));
    return between(start, probe(ventrix, installation), installation);
}

void printSummary(const std::string& preset, const PhaseTimes& hidden, const PhaseTimes& shown) {
    const auto row = [&](const std::string& label, const std::function<double(const PhaseTimes&)>& seconds) {
        std::printf("  %-34s %9.3f %%  %11.3f %%\n", label.c_str(), 100.0 * seconds(hidden) / hidden.wall,
                    100.0 * seconds(shown) / shown.wall);
    };
    std::printf(
        "\nventrix --simulate at rest, preset \"%s\", fans at target: %.0f s hidden, then %.0f s shown\n",
        preset.c_str(), hidden.wall, shown.wall);
    std::printf("  %-34s %11s  %13s\n", "share of one core", "hidden", "shown");
    row("ventrix", [](const PhaseTimes& phase) { return phase.ventrix; });
    row("engine runs (fanwarden)", [](const PhaseTimes& phase) { return phase.engine; });
    std::set<std::string> helpers;
    for (const PhaseTimes* phase : {&hidden, &shown})
        for (const auto& [program, seconds] : phase->helpers)
            helpers.insert(program);
    for (const std::string& program : helpers)
        row(program, [&](const PhaseTimes& phase) {
            const auto found = phase.helpers.find(program);
            return found != phase.helpers.end() ? found->second : 0.0;
        });
    row("application, all of the above", [](const PhaseTimes& phase) { return phase.application(); });
    const double hiddenShare = 100.0 * hidden.application() / hidden.wall;
    const double shownShare = 100.0 * shown.application() / shown.wall;
    std::printf("  %-34s %9s    %11s\n", "goal", hiddenShare <= 0.25 ? "met" : "MISSED",
                shownShare <= 1.0 ? "met" : "MISSED");
    std::printf("  %-34s %9s    %11s\n", "", "<= 0.25 %", "<= 1 %");
    std::printf(" not the application's:\n");
    row("ventrix-simulator (physics)", [](const PhaseTimes& phase) { return phase.simulator; });
    row("Xvfb (drawing)", [](const PhaseTimes& phase) { return phase.displayServer; });
    std::printf("  %-34s %7zu / %-5zu  %7zu / %-5zu (goal: 0 writes)\n", "fan-write runs / polls",
                hidden.runs.writes, hidden.runs.polls, shown.runs.writes, shown.runs.polls);
    std::printf(" by thread (ventrix and WebKit's processes), share of one core and wake-ups a poll:\n");
    std::set<std::string> labels;
    for (const PhaseTimes* phase : {&hidden, &shown})
        for (const auto& [label, activity] : phase->threads)
            if (activity.seconds > 0 || activity.wakeUps >= static_cast<long long>(phase->runs.polls))
                labels.insert(label);
    const auto activityIn = [](const PhaseTimes& phase, const std::string& label) {
        const auto found = phase.threads.find(label);
        return found != phase.threads.end() ? found->second : ThreadActivity{};
    };
    const auto perPoll = [](const PhaseTimes& phase, long long count) {
        return static_cast<double>(count) / static_cast<double>(std::max<size_t>(phase.runs.polls, 1));
    };
    for (const std::string& label : labels) {
        const ThreadActivity inHidden = activityIn(hidden, label);
        const ThreadActivity inShown = activityIn(shown, label);
        std::printf("  %-34s %9.3f %%  %11.3f %%   %6.1f  %6.1f\n", label.c_str(),
                    100.0 * inHidden.seconds / hidden.wall, 100.0 * inShown.seconds / shown.wall,
                    perPoll(hidden, inHidden.wakeUps), perPoll(shown, inShown.wakeUps));
    }
    std::printf(" A thread that ended within a phase counts in its process's row above only.\n");
    std::printf(" Times come from /proc in ticks of %.0f ms: each figure is within two ticks.\n",
                1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
    const double hiddenRatio = hidden.application() / std::max(hidden.engine, 1e-9);
    std::printf(" hidden, the application against its engine runs: %.2f times (goal: at most 1.5, %s)\n",
                hiddenRatio, hiddenRatio <= 1.5 ? "met" : "MISSED");

    std::printf(" memory (PSS, MB) at the end of each phase:\n");
    std::set<std::string> programs;
    for (const PhaseTimes* phase : {&hidden, &shown})
        for (const auto& [program, kilobytes] : phase->memory)
            programs.insert(program);
    const auto megabytes = [](const MemoryTable& memory, const std::string& program) {
        const auto found = memory.find(program);
        return found != memory.end() ? found->second / 1024.0 : 0.0;
    };
    for (const std::string& program : programs)
        std::printf("  %-34s %9.1f     %9.1f\n", program.c_str(), megabytes(hidden.memory, program),
                    megabytes(shown.memory, program));
    const double hiddenTotal = totalOf(hidden.memory) / 1024.0;
    std::printf("  %-34s %9.1f     %9.1f   (goal hidden: at most 100, %s)\n", "application, all of the above",
                hiddenTotal, totalOf(shown.memory) / 1024.0, hiddenTotal <= 100 ? "met" : "MISSED");
}

// What the application said of each page brought back from its rest, in ms.
std::vector<long> comebackTimes(const std::string& said) {
    static const std::string kNote = "the dashboard is back, drawn with the current state ";
    std::vector<long> times;
    for (auto at = said.find(kNote); at != std::string::npos; at = said.find(kNote, at + 1))
        times.push_back(std::atol(said.c_str() + at + kNote.size()));
    return times;
}

bool pageRested(VentrixProcess& ventrix, double restSeconds) {
    const auto limit = std::chrono::seconds(static_cast<long long>(restSeconds) + 30);
    return ventrix.waitForOutput(
        [&](const std::string&) { return childrenNamed(ventrix.pid(), "WebKit").empty(); }, limit);
}

void printComebacks(const std::vector<long>& times) {
    if (times.empty())
        return;
    std::vector<long> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const long median = sorted[sorted.size() / 2];
    std::printf(
        " the page back after its rest, from the window asked for to the current state drawn: median %ld "
        "ms, %ld to %ld ms over %zu (goal: a median of 500 ms at most, %s)\n",
        median, sorted.front(), sorted.back(), sorted.size(), median <= 500 ? "met" : "MISSED");
}

int run(int hiddenSeconds, int shownSeconds, const std::string& preset, double restSeconds) {
    const Installation installation;
    const auto ventrix = installation.launch(restSeconds);
    if (!eventually(ApplicationBus::isRunning, kLimit) || !windowVisible(true)) {
        std::fprintf(stderr, "ventrix did not show its window:\n%s\n", ventrix->err().c_str());
        return 1;
    }
    const size_t runsBefore = engineRunsIn(installation.engineLog()).commands.size();
    ApplicationBus::activate("active-preset", preset);
    if (!settled(installation, runsBefore))
        std::fprintf(stderr, "The fans did not settle within %lld s; measuring anyway.\n",
                     static_cast<long long>(kLimit.count()));

    ApplicationBus::activate("hide");
    if (!windowVisible(false) || !nextPoll(installation)) {
        std::fprintf(stderr, "ventrix did not hide its window or stopped polling:\n%s\n",
                     ventrix->err().c_str());
        return 1;
    }
    const bool rests = restSeconds < hiddenSeconds;
    if (rests && !pageRested(*ventrix, restSeconds)) {
        std::fprintf(stderr, "the hidden window's page did not rest:\n%s\n", ventrix->err().c_str());
        return 1;
    }
    const PhaseTimes hidden = measure(*ventrix, installation, hiddenSeconds);

    ApplicationBus::activate("show-window");
    if (!windowVisible(true) || !nextPoll(installation)) {
        std::fprintf(stderr, "ventrix did not show its window again or stopped polling:\n%s\n",
                     ventrix->err().c_str());
        return 1;
    }
    const PhaseTimes shown = measure(*ventrix, installation, shownSeconds);

    // The way back from a rest, a few times over.
    for (int comeback = 0; rests && comeback < 4; ++comeback) {
        ApplicationBus::activate("hide");
        if (!windowVisible(false) || !pageRested(*ventrix, restSeconds)) {
            std::fprintf(stderr, "the page did not rest again:\n%s\n", ventrix->err().c_str());
            return 1;
        }
        const size_t before = comebackTimes(ventrix->err()).size();
        ApplicationBus::activate("show-window");
        if (!windowVisible(true) ||
            !ventrix->waitForOutput(
                [&](const std::string&) { return comebackTimes(ventrix->err()).size() > before; }, kLimit)) {
            std::fprintf(stderr, "the page did not come back:\n%s\n", ventrix->err().c_str());
            return 1;
        }
    }

    ApplicationBus::activate("quit");
    if (ventrix->waitForExit(30s) != 0) {
        std::fprintf(stderr, "ventrix did not quit cleanly:\n%s\n", ventrix->err().c_str());
        return 1;
    }
    printSummary(preset, hidden, shown);
    printComebacks(comebackTimes(ventrix->err()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int hidden = argc > 1 ? std::atoi(argv[1]) : 60;
    const int shown = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string preset = argc > 3 ? argv[3] : "Full Blast";
    const double rest = argc > 4 ? std::atof(argv[4]) : 120;
    if (hidden <= 0 || shown <= 0 || rest <= 0) {
        std::fprintf(stderr, "Usage: %s [HIDDEN_SECONDS [SHOWN_SECONDS [PRESET [REST_SECONDS]]]]\n", argv[0]);
        return 2;
    }
    if (std::getenv(kInsideVariable) == nullptr) {
        // Again, inside an X server and a session bus of our own.
        ::setenv(kInsideVariable, "1", 1);
        std::error_code error;
        std::string self = fs::read_symlink("/proc/self/exe", error).string();
        std::vector<char*> words{const_cast<char*>("xvfb-run"),
                                 const_cast<char*>("-a"),
                                 const_cast<char*>("-s"),
                                 const_cast<char*>("-screen 0 1280x800x24"),
                                 const_cast<char*>("dbus-run-session"),
                                 const_cast<char*>("--"),
                                 self.data()};
        words.insert(words.end(), argv + 1, argv + argc);
        words.push_back(nullptr);
        ::execvp(words[0], words.data());
        std::perror("xvfb-run");
        return 1;
    }
    return run(hidden, shown, preset, rest);
}
