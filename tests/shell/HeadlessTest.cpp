// The headless program end to end: the real ventrix and fanwarden on a simulated Mac.
#include "FakeHwmonTree.h"
#include "MachineText.h"
#include "ProcessStat.h"
#include "TempFolder.h"
#include "VentrixProcess.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kShippedMachine =
    std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-macbook-pro.smc";
// The longest a wait may take before it counts as failed, not a delay: waits end as soon as their
// condition holds.
constexpr auto kLimit = 20s;

// The value of an fpe2 key line of a machine file, in RPM.
double fpe2Rpm(const std::string& machineText, const std::string& key) {
    // fpe2 keeps two fraction bits, hence the division by 4: "57c0" is 22464, or 5616 RPM. A
    // missing key gives -1, which no fan speed can equal.
    const std::string hex = keyData(machineText, key);
    return hex.empty() ? -1 : std::stoi(hex, nullptr, 16) / 4.0;
}

// The running ventrix-simulator processes whose parent is the given process.
std::vector<pid_t> simulatorsOf(pid_t parent) {
    std::vector<pid_t> found;
    // Zombies are skipped because they have already ended and only wait to be reaped.
    for (const ProcessStat& process : allProcessStats())
        if (process.parent == parent && process.state != 'Z' &&
            readText("/proc/" + std::to_string(process.pid) + "/cmdline").find("ventrix-simulator") !=
                std::string::npos)
            found.push_back(process.pid);
    return found;
}

// Gone, or a zombie nobody has reaped yet.
bool hasEnded(pid_t pid) {
    const auto process = readProcessStat(pid);
    return !process || process->state == 'Z';
}

// Runs the simulator tool to its end, so the machine file is fully updated when this returns. A
// failed ASSERT leaves only this helper; the calling test is marked failed but goes on.
void runSimulator(const std::vector<std::string>& arguments) {
    VentrixProcess simulator(SIMULATOR_PATH, arguments, {});
    ASSERT_EQ(simulator.waitForExit(kLimit), 0) << simulator.err();
}

class HeadlessRun : public ::testing::Test {
  protected:
    // Only the config folder is made in advance. The state folder is left to the program, and the
    // tests of refused command lines rely on that when they check that it does not exist.
    void SetUp() override {
        std::filesystem::create_directories(configFolder());
        environment = {{"HOME", home.path()},
                       {"XDG_CONFIG_HOME", home.file("config")},
                       {"XDG_STATE_HOME", home.file("state")}};
    }

    std::string configFolder() const { return home.file("config") + "/Ventrix"; }
    // The working copy that --simulate uses. It lies in the state folder, so a test that prepares
    // it must first create its parent folders.
    std::string simulatorCopy() const {
        return home.file("state") + "/Ventrix/simulator/intel-macbook-pro.smc";
    }

    void saveSettings(const std::string& json) { writeText(configFolder() + "/settings.json", json); }
    void savePresets(const std::string& json) { writeText(configFolder() + "/presets.json", json); }

    bool machineShows(const std::string& machinePath, const std::map<std::string, std::string>& keys) {
        // The file is read afresh on each try, and all the keys must match within the same
        // reading.
        return eventually([&] { return machineHas(readText(machinePath), keys); }, kLimit);
    }

    // A Mac frozen with its CPU at 96 °C, for the engine only: a machine file the caller names is
    // the caller's, and the application never animates it.
    std::string useHotMachine() {
        std::string hot = readText(kShippedMachine);
        for (const char* key : {"TC0C", "TC1C", "TC2C", "TC3C", "TC4C", "TC5C", "TC6C", "TC7C"})
            hot = withKeyData(hot, key, "6000");
        const std::string machine = home.file("machine.smc");
        writeText(machine, hot);
        environment["FANWARDEN_SIMULATOR"] = machine;
        return machine;
    }

    TempFolder home;
    VentrixProcess::Environment environment;
};

TEST_F(HeadlessRun, ReappliesTheSavedPresetAndHandsEveryFanBackOnSigterm) {
    const std::string machine = home.file("machine.smc");
    writeText(machine, readText(kShippedMachine));
    environment["FANWARDEN_SIMULATOR"] = machine;
    saveSettings(R"({"active_preset": "Full Blast"})");

    VentrixProcess ventrix({"--headless"}, environment);
    // Mode 01 means the program controls the fan, 00 that the Mac does. The targets are 0x57c0 / 4
    // = 5616 RPM on the left and 0x5108 / 4 = 5186 RPM on the right. No presets file is written,
    // so "Full Blast" has to come from the program itself.
    EXPECT_TRUE(machineShows(machine, {{"F0Tg", "57c0"}, {"F1Tg", "5108"}, {"F0Md", "01"}, {"F1Md", "01"}}));
    // The first poll fills in the status-item sensor and saves it.
    EXPECT_TRUE(eventually(
        [&] {
            // With exceptions turned off, a missing or half-written file parses to a discarded
            // value. It is not an object, so the check simply tries again.
            auto settings =
                nlohmann::json::parse(readText(configFolder() + "/settings.json"), nullptr, false);
            return settings.is_object() && settings.value("topbar_sensor", "") == "TC_AVG";
        },
        kLimit));

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    const std::string after = readText(machine);
    EXPECT_EQ(keyData(after, "F0Md"), "00");
    EXPECT_EQ(keyData(after, "F1Md"), "00");
    // Without --verbose a headless run prints nothing on standard output.
    EXPECT_EQ(ventrix.out(), "");
}

// A closed terminal, a stop request, a quit key, or a second signal while quitting: each
// hands every fan back before the program ends.
TEST_F(HeadlessRun, EveryQuitSignalHandsTheFansBack) {
    // The signals of one set are sent back to back, so in the last set SIGINT follows while
    // SIGTERM is being handled.
    const std::vector<std::vector<int>> signalSets = {{SIGHUP}, {SIGQUIT}, {SIGTERM, SIGINT}};
    for (const std::vector<int>& signals : signalSets) {
        SCOPED_TRACE(signals.front());
        const std::string machine = home.file("machine.smc");
        // Each round starts from the shipped machine again, so nothing the previous round wrote
        // can satisfy the checks.
        writeText(machine, readText(kShippedMachine));
        environment["FANWARDEN_SIMULATOR"] = machine;
        saveSettings(R"({"active_preset": "Full Blast"})");

        VentrixProcess ventrix({"--headless"}, environment);
        // Both fans must be under manual control before a signal is sent; otherwise finding mode
        // 00 afterwards would prove nothing.
        ASSERT_TRUE(machineShows(machine, {{"F0Md", "01"}, {"F1Md", "01"}}));
        for (int number : signals)
            ventrix.signal(number);
        EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
        const std::string after = readText(machine);
        EXPECT_EQ(keyData(after, "F0Md"), "00");
        EXPECT_EQ(keyData(after, "F1Md"), "00");
    }
}

// `ventrix --headless --verbose | head`: once the reader has gone, printing stops and the
// control loop goes on.
TEST_F(HeadlessRun, OutputClosedByItsReaderDoesNotEndTheProgram) {
    VentrixProcess ventrix({"--headless", "--simulate", "--verbose"}, environment);
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
    // exit code of 0 at the end shows that the program withstands it.
    ventrix.closeOutput();
    // The first poll saves the status-item sensor, then prints its line.
    ASSERT_TRUE(eventually(
        [&] {
            auto settings =
                nlohmann::json::parse(readText(configFolder() + "/settings.json"), nullptr, false);
            return settings.is_object() && settings.value("topbar_sensor", "") == "TC_AVG";
        },
        kLimit));
    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

TEST_F(HeadlessRun, HotMachineUnderAConstantRuleEngagesTheFailsafe) {
    const std::string machine = useHotMachine();
    saveSettings(R"({"active_preset": "Quiet", "use_fahrenheit": true})");
    savePresets(R"({"Quiet": {"0": {"mode": "Constant", "rpm": 2500}}})");

    VentrixProcess ventrix({"--headless", "--verbose"}, environment);
    const auto failsafeLine = [](const std::string& out) {
        return out.find("Safety Failsafe (Max)") != std::string::npos;
    };
    ASSERT_TRUE(ventrix.waitForOutput(failsafeLine, kLimit)) << ventrix.out() << ventrix.err();
    EXPECT_NE(
        ventrix.out().find("Quiet | Left Side 2,160 RPM Safety Failsafe (Max) | Right Side 1,997 RPM Safety "
                           "Failsafe (Max) | CPU Core (Average) 204.8°F\n"),
        std::string::npos)
        << ventrix.out();
    EXPECT_TRUE(
        machineShows(machine, {{"F0Tg", "57c0"}, {"F1Tg", "5108"}, {"TC0C", "6000"}, {"F0Ac", "21c1"}}));
    EXPECT_TRUE(simulatorsOf(ventrix.pid()).empty());

    ventrix.signal(SIGINT);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    const std::string after = readText(machine);
    EXPECT_EQ(keyData(after, "F0Md"), "00");
    EXPECT_EQ(keyData(after, "F1Md"), "00");
    EXPECT_EQ(keyData(after, "TC1C"), "6000");
}

// Whoever may write the metrics folder put FIFOs at the file's name and at the name an earlier
// version wrote through: the loop still polls, the failsafe engages, the quit hands the fans
// back at once, and a clean quit takes the file away.
TEST_F(HeadlessRun, AHostileMetricsFolderHoldsNeitherTheFailsafeNorTheQuit) {
    const std::string machine = useHotMachine();
    saveSettings(R"({"active_preset": "Quiet"})");
    savePresets(R"({"Quiet": {"0": {"mode": "Constant", "rpm": 2500}}})");
    const std::string textfiles = home.file("textfile");
    std::filesystem::create_directories(textfiles);
    const std::string metrics = textfiles + "/ventrix.prom";
    for (const std::string& name : {metrics + ".tmp", metrics})
        ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);

    VentrixProcess ventrix({"--headless", "--verbose", "--metrics-file", metrics}, environment);
    ASSERT_TRUE(ventrix.waitForOutput(
        [](const std::string& out) { return out.find("Safety Failsafe (Max)") != std::string::npos; },
        kLimit))
        << ventrix.out() << ventrix.err();
    EXPECT_TRUE(machineShows(machine, {{"F0Tg", "57c0"}, {"F1Tg", "5108"}, {"F0Md", "01"}, {"F1Md", "01"}}));
    // Read only once it is a plain file: the FIFO would hold the test itself.
    EXPECT_TRUE(eventually(
        [&] {
            struct stat file {};
            return ::lstat(metrics.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
                   readText(metrics).find("ventrix_failsafe_engaged 1") != std::string::npos;
        },
        kLimit));

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(2s), 0) << ventrix.err();
    const std::string after = readText(machine);
    EXPECT_EQ(keyData(after, "F0Md"), "00");
    EXPECT_EQ(keyData(after, "F1Md"), "00");
    EXPECT_FALSE(std::filesystem::exists(metrics)) << "no figures of a stopped program";
    struct stat fifo {};
    ASSERT_EQ(::lstat((metrics + ".tmp").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode)) << "what others placed in the folder is theirs";
}

// The CPU temperature at the end of each poll line.
std::vector<std::string> pollTemperatures(const std::string& out) {
    static const std::regex line(
        R"(^Automatic \| Left Side [\d,]+ RPM Auto \| Right Side [\d,]+ RPM Auto \| CPU Core \(Average\) (\d+\.\d)°C$)");
    std::vector<std::string> temperatures;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, line)) << text;
        temperatures.push_back(match.size() > 1 ? match[1].str() : "");
    }
    return temperatures;
}

TEST_F(HeadlessRun, SimulateAnimatesItsOwnMachineWhileItRuns) {
    // --simulate wins over a simulator the caller names, and leaves that file alone.
    const std::string other = home.file("imac.smc");
    const std::string imac =
        readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-imac.smc");
    writeText(other, imac);
    environment["FANWARDEN_SIMULATOR"] = other;
    // A working copy already in place is the simulated Mac's state: it is used, not replaced.
    std::filesystem::create_directories(std::filesystem::path(simulatorCopy()).parent_path());
    // The marker line survives only if the program goes on using this copy; a fresh copy of the
    // shipped machine would lack it.
    writeText(simulatorCopy(), "# kept\n" + readText(kShippedMachine));

    VentrixProcess ventrix({"--headless", "--verbose", "--simulate"}, environment);
    ASSERT_TRUE(eventually([&] { return simulatorsOf(ventrix.pid()).size() == 1; }, kLimit));
    // The pid is noted while the program runs, since a lookup by parent finds nothing once the
    // parent has gone.
    const pid_t simulator = simulatorsOf(ventrix.pid()).front();
    // The temperatures move from poll to poll.
    const auto movedLines = [](const std::string& out) {
        // Output can arrive in the middle of a line, and a partial line would fail the pattern in
        // pollTemperatures(), so only complete lines are examined.
        if (!out.ends_with('\n'))
            return false;
        const std::vector<std::string> temperatures = pollTemperatures(out);
        // One line cannot show a change, so at least two are needed; the first is compared with
        // the latest.
        return temperatures.size() >= 2 && temperatures.front() != temperatures.back();
    };
    EXPECT_TRUE(ventrix.waitForOutput(movedLines, kLimit)) << ventrix.out() << ventrix.err();
    const std::string copy = readText(simulatorCopy());
    EXPECT_TRUE(copy.starts_with("# kept\n"));
    EXPECT_NE(keyData(copy, "TC0C"), keyData(readText(kShippedMachine), "TC0C"));

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    // Checked at once, without waiting: on a normal exit the program must have stopped its
    // simulator before it ends itself.
    EXPECT_TRUE(hasEnded(simulator));
    EXPECT_EQ(readText(other), imac);
}

// A simulated Mac with a broken fan: the poll line says so within 15 s of the start.
TEST_F(HeadlessRun, BrokenFanShowsAsStalled) {
    std::filesystem::create_directories(std::filesystem::path(simulatorCopy()).parent_path());
    writeText(simulatorCopy(), readText(kShippedMachine) + "option stall 1\n");

    VentrixProcess ventrix({"--headless", "--simulate", "--verbose"}, environment);
    const std::regex stalledRightFan(R"(\| Right Side [\d,]+ RPM Auto STALLED \|)");
    EXPECT_TRUE(ventrix.waitForOutput(
        [&](const std::string& out) { return std::regex_search(out, stalledRightFan); }, 15s))
        << ventrix.out() << ventrix.err();
    EXPECT_FALSE(std::regex_search(ventrix.out(), std::regex("Left Side [^|]*STALLED"))) << ventrix.out();

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

TEST_F(HeadlessRun, KilledApplicationTakesItsSimulatorAlong) {
    VentrixProcess ventrix({"--headless", "--simulate=apple-silicon-macbook-air"}, environment);
    ASSERT_TRUE(eventually([&] { return simulatorsOf(ventrix.pid()).size() == 1; }, kLimit));
    const pid_t simulator = simulatorsOf(ventrix.pid()).front();
    // SIGKILL cannot be caught, so the program has no chance to stop its simulator. waitForExit()
    // reports death by a signal as the negative signal number.
    ventrix.signal(SIGKILL);
    EXPECT_EQ(ventrix.waitForExit(kLimit), -SIGKILL);
    // The simulator may outlive its parent for a moment, so its end is awaited here, unlike after
    // a normal exit.
    EXPECT_TRUE(eventually([&] { return hasEnded(simulator); }, kLimit));
}

TEST_F(HeadlessRun, CurveTargetRisesWithTheLoad) {
    const std::string machine = home.file("machine.smc");
    writeText(machine, readText(kShippedMachine));
    // Cools the machine before the program starts, so the first target comes from below the
    // curve's 50 °C. The file's temperatures change only through these steps, because the program
    // does not animate a file named by the caller.
    runSimulator({"step", machine, "300", "--load", "0"});
    environment["FANWARDEN_SIMULATOR"] = machine;
    saveSettings(R"({"active_preset": "Curve"})");
    savePresets(
        R"({"Curve": {"0": {"mode": "Sensor", "sensorKey": "TC_AVG", "minTemp": 50, "maxTemp": 90}}})");

    VentrixProcess ventrix({"--headless", "--verbose"}, environment);
    const auto curveLine = [](const std::string& out) {
        // The search comes first, so back() is never called on empty output. The newline shows
        // that the poll line is complete.
        return out.find("Curve | Left Side") != std::string::npos && out.back() == '\n';
    };
    ASSERT_TRUE(ventrix.waitForOutput(curveLine, kLimit)) << ventrix.out() << ventrix.err();
    const double cool = fpe2Rpm(readText(machine), "F0Tg");
    EXPECT_EQ(cool, 2160); // the fan's minimum: the CPU is below the curve's start

    runSimulator({"step", machine, "60", "--load", "100"});
    // The target has to climb above 3160 RPM, 1000 more than the minimum, so a small change is not
    // enough.
    EXPECT_TRUE(eventually([&] { return fpe2Rpm(readText(machine), "F0Tg") > cool + 1000; }, kLimit))
        << ventrix.out();
    EXPECT_EQ(keyData(readText(machine), "F0Md"), "01");

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

// A curve on two sensors of a frozen Mac whose second sensor is the hotter: the fan's written target
// is the curve's value at the hotter reading with "max", at the mean with "average", and the poll
// line shows that reading.
TEST_F(HeadlessRun, ACurveOnTwoSensorsFollowsTheHotterOrTheMean) {
    const struct {
        const char* combine;
        double rpm;        // Left Side, 2,160-5,616 RPM, on a curve from 40 to 80 °C
        const char* shown; // the reading in the poll line
    } cases[] = {
        {"max", 4752, "at 70.0°C"},     // three quarters of the way
        {"average", 3888, "at 60.0°C"}, // half way
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combine);
        const std::string machine = home.file(std::string("machine-") + c.combine + ".smc");
        // CPU Proximity at 50 °C, GPU Proximity at 70 °C.
        writeText(machine,
                  withKeyData(withKeyData(readText(kShippedMachine), "TC0P", "3200"), "TG0P", "4600"));
        environment["FANWARDEN_SIMULATOR"] = machine;
        saveSettings(R"({"active_preset": "Both", "smoothing_alpha": 1.0})");
        savePresets(std::string(R"({"Both": {"0": {"mode": "Sensor", "sensor_key": "TC0P",)") +
                    R"("sensor_keys": ["TC0P", "TG0P"], "combine": ")" + c.combine +
                    R"(", "min_temp": 40, "max_temp": 80}}})");

        VentrixProcess ventrix({"--headless", "--verbose"}, environment);
        EXPECT_TRUE(eventually([&] { return fpe2Rpm(readText(machine), "F0Tg") == c.rpm; }, kLimit))
            << fpe2Rpm(readText(machine), "F0Tg") << "\n"
            << ventrix.out() << ventrix.err();
        EXPECT_TRUE(ventrix.waitForOutput(
            [&](const std::string& out) {
                return out.find(std::string("Auto Curve (40-80°C) ") + c.shown) != std::string::npos;
            },
            kLimit))
            << ventrix.out();
        ventrix.signal(SIGTERM);
        EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    }
}

TEST_F(HeadlessRun, FullLoadUnderMinimumFansEngagesTheFailsafeUntilTheMacCools) {
    const std::string machine = home.file("machine.smc");
    writeText(machine, readText(kShippedMachine));
    environment["FANWARDEN_SIMULATOR"] = machine;
    saveSettings(R"({"active_preset": "Quiet"})");
    savePresets(
        R"({"Quiet": {"0": {"mode": "Constant", "rpm": 2160}, "1": {"mode": "Constant", "rpm": 1996}}})");

    VentrixProcess ventrix({"--headless", "--verbose"}, environment);
    const auto appears = [&ventrix](const std::string& text, size_t after) {
        return ventrix.waitForOutput(
            [&](const std::string& out) { return out.find(text, after) != std::string::npos; }, kLimit);
    };
    ASSERT_TRUE(appears("Left Side 2,160 RPM Constant (2,160 RPM)", 0)) << ventrix.out() << ventrix.err();

    runSimulator({"step", machine, "120", "--load", "100"});
    ASSERT_TRUE(appears("Notification: Thermal Safety Failsafe Active", 0)) << ventrix.out();
    ASSERT_TRUE(appears("Safety Failsafe (Max)", 0)) << ventrix.out();
    EXPECT_TRUE(machineShows(machine, {{"F0Tg", "57c0"}, {"F1Tg", "5108"}}));

    const size_t engaged = ventrix.out().size();
    runSimulator({"step", machine, "120", "--load", "0"});
    EXPECT_TRUE(appears("Quiet | Left Side", engaged) &&
                appears("RPM Constant (2,160 RPM) | Right Side", engaged))
        << ventrix.out();
    EXPECT_TRUE(machineShows(machine, {{"F0Tg", "21c0"}}));

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

TEST_F(HeadlessRun, CommandLineMistakesAreUsageErrors) {
    // A machine is chosen by its bare name, attached with "=": paths, unknown or empty names and a
    // separate word are all refused. In the last case 0xC3 opens a two-byte character whose second
    // byte is missing.
    const std::vector<std::vector<std::string>> mistakes = {
        {"--bogus"},
        {"--headless", "--bogus"},
        {"--headless", "--simulate=../x"},
        {"--headless", "--simulate=/etc/passwd"},
        {"--headless", "--simulate=no-such-mac"},
        {"--headless", "--simulate="},
        {"--headless", "--simulate", "intel-imac"},
        {"--preset", "Qu\xffiet"}, // not UTF-8: no preset could be named so
        {"--preset", "Full Blast\xc3"},
    };
    for (const auto& arguments : mistakes) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        VentrixProcess ventrix(arguments, environment);
        EXPECT_EQ(ventrix.waitForExit(kLimit), 2);
        EXPECT_NE(ventrix.err().find("Usage: ventrix [--headless]"), std::string::npos) << ventrix.err();
        EXPECT_NE(ventrix.err().find("intel-macbook-pro"), std::string::npos);
        EXPECT_EQ(ventrix.out(), "");
    }
    // A refused command line must leave nothing behind, neither a state folder nor a file from the
    // "../x" name.
    EXPECT_FALSE(exists(home.file("state")));
    EXPECT_FALSE(exists(home.file("x")));
}

TEST_F(HeadlessRun, WithoutADisplayTheWindowedModeNamesTheHeadlessOne) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--simulate", "--verbose"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        VentrixProcess ventrix(arguments, environment);
        EXPECT_EQ(ventrix.waitForExit(kLimit), 2);
        EXPECT_NE(ventrix.err().find("--headless"), std::string::npos) << ventrix.err();
        // The message is a single line, so exactly one newline is expected.
        EXPECT_EQ(std::count(ventrix.err().begin(), ventrix.err().end(), '\n'), 1) << ventrix.err();
        EXPECT_EQ(ventrix.out(), "");
    }
    // One of the runs asked for --simulate, so this also shows that no simulated Mac is set up
    // when there is no display.
    EXPECT_FALSE(exists(home.file("state")));
}

// A limit the engine cannot read is never taken for 0 RPM. Full Blast drives the fan whose
// limits read and leaves the other to the system; hot, the failsafe hands a fan it has no maximum
// for back to the system (which ramps it) rather than leave it forced below its maximum.
TEST_F(HeadlessRun, FansWhoseLimitsDoNotReadAreLeftToTheSystem) {
    const struct {
        const char* description;
        bool hot;
        const char* preset;
        std::vector<std::string> unreadable;
        const char* fan1Entry;
    } cases[] = {
        {"Full Blast, fan 1 without limits",
         false,
         "Full Blast",
         {"F1Mn", "F1Mx"},
         "Right Side 1,997 RPM System (limits unknown)"},
        {"failsafe, fan 1 forced low without a maximum",
         true,
         "Low",
         {"F1Mx"},
         "Right Side 1,997 RPM Safety Failsafe (System)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string machine = c.hot ? useHotMachine() : home.file("machine.smc");
        std::string text = readText(c.hot ? machine : kShippedMachine);
        for (const std::string& key : c.unreadable)
            text = withoutKey(text, key);
        // Fan 1 left forced at 1,200 RPM, as a preset such as "Low" leaves it.
        text = withKeyData(withKeyData(text, "F1Md", "01"), "F1Tg", "12c0");
        writeText(machine, text);
        environment["FANWARDEN_SIMULATOR"] = machine;
        saveSettings(std::string(R"({"active_preset": ")") + c.preset + "\"}");
        savePresets(
            R"({"Low": {"0": {"mode": "Constant", "rpm": 1200}, "1": {"mode": "Constant", "rpm": 1200}}})");

        VentrixProcess ventrix({"--headless", "--verbose"}, environment);
        ASSERT_TRUE(ventrix.waitForOutput(
            [&](const std::string& out) { return out.find(c.fan1Entry) != std::string::npos; }, kLimit))
            << ventrix.out() << ventrix.err();
        EXPECT_TRUE(machineShows(machine, {{"F0Md", "01"}, {"F0Tg", "57c0"}, {"F1Md", "00"}}));
        EXPECT_EQ(keyData(readText(machine), "F1Tg"), "12c0");
        ventrix.signal(SIGTERM);
        EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    }
}

// The driver may load after ventrix starts (the service is not ordered after it), or the first
// read may fail: the saved preset then reaches the fans once they are reported.
TEST_F(HeadlessRun, ThePresetReachesFansThatAppearAfterTheStart) {
    const std::string machine = home.file("machine.smc");
    const std::string shipped = readText(kShippedMachine);
    writeText(machine, withKeyData(shipped, "FNum", "00"));
    environment["FANWARDEN_SIMULATOR"] = machine;
    saveSettings(R"({"active_preset": "Full Blast"})");

    VentrixProcess ventrix({"--headless", "--verbose"}, environment);
    ASSERT_TRUE(ventrix.waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit))
        << ventrix.err();
    std::this_thread::sleep_for(3s);
    // Renamed into place, so no engine run reads half a file.
    writeText(machine + ".new", shipped);
    std::filesystem::rename(machine + ".new", machine);
    EXPECT_TRUE(machineShows(machine, {{"F0Md", "01"}, {"F1Md", "01"}, {"F0Tg", "57c0"}, {"F1Tg", "5108"}}));
    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    EXPECT_TRUE(machineHas(readText(machine), {{"F0Md", "00"}, {"F1Md", "00"}}));
}

// A fan's curve follows an NVMe drive of the machine's sysfs tree: its written target moves as the
// drive heats, --verbose shows the drive as the top-bar sensor, and the metrics file carries it.
TEST_F(HeadlessRun, ACurveFollowsAnNVMeDriveOfTheKernel) {
    const std::string machine = home.file("machine.smc");
    writeText(machine, readText(kShippedMachine));
    environment["FANWARDEN_SIMULATOR"] = machine;
    FakeHwmonTree tree(home.file("sys"));
    const auto drive =
        tree.add(2, FakeHwmonTree::Device{"nvme",
                                          "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0",
                                          {{"serial", "S4EWNF0M123456A"}, {"model", "Samsung SSD 970"}},
                                          {{1, "35000\n", "Composite"}},
                                          {}});
    environment["VENTRIX_SYSFS_ROOT"] = home.file("sys");
    const std::string key = "hwmon/nvme/S4EWNF0M123456A/Composite";
    saveSettings(R"({"active_preset": "Drive", "topbar_sensor": ")" + key + R"("})");
    savePresets(R"({"Drive": {"0": {"mode": "Sensor", "sensor_key": ")" + key +
                R"(", "min_temp": 40, "max_temp": 70}}})");

    VentrixProcess ventrix({"--headless", "--verbose", "--metrics-file", home.file("ventrix.prom")},
                           environment);
    const auto driveLine = [](const std::string& out) {
        return out.find("Samsung SSD 970 (nvme) 35.0°C\n") != std::string::npos;
    };
    ASSERT_TRUE(ventrix.waitForOutput(driveLine, kLimit)) << ventrix.out() << ventrix.err();
    EXPECT_TRUE(machineShows(machine, {{"F0Md", "01"}, {"F0Tg", "21c0"}})) << ventrix.out(); // its minimum
    // Written by its own thread after the poll.
    EXPECT_TRUE(eventually(
        [&] { return readText(home.file("ventrix.prom")).find("key=\"" + key + "\"") != std::string::npos; },
        kLimit));

    FakeHwmonTree::write(drive / "temp1_input", "75000\n");
    EXPECT_TRUE(machineShows(machine, {{"F0Tg", "57c0"}}))
        << ventrix.out(); // past the curve's end: its maximum
    FakeHwmonTree::write(drive / "temp1_input", "55000\n");
    EXPECT_TRUE(eventually(
        [&] {
            const double rpm = fpe2Rpm(readText(machine), "F0Tg");
            return rpm > 3000 && rpm < 4500;
        },
        kLimit))
        << ventrix.out();

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

// The same on the kernel's applesmc driver: a folder of driver files that the engine, run by a
// ventrix in a mount namespace of its own, sees where the driver's folder would be. The fan's
// written target moves with the drive, and the quit hands the fan back.
TEST_F(HeadlessRun, ACurveFollowsAnNVMeDriveOnTheApplesmcDriver) {
    if (VentrixProcess("/usr/bin/unshare", {"--user", "--map-root-user", "--mount", "true"}, {})
            .waitForExit(kLimit) != 0)
        GTEST_SKIP() << "no private mount namespace on this machine";
    const std::string driver = home.file("applesmc.768");
    std::filesystem::create_directories(driver);
    for (const auto& [file, text] : std::map<std::string, std::string>{{"fan1_input", "2162\n"},
                                                                       {"fan1_min", "2160\n"},
                                                                       {"fan1_max", "6000\n"},
                                                                       {"fan1_output", "2160\n"},
                                                                       {"fan1_label", "Left side  \n"},
                                                                       {"fan1_manual", "0\n"},
                                                                       {"temp1_label", "TC0P\n"},
                                                                       {"temp1_input", "45500\n"}})
        writeText(driver + "/" + file, text);
    const auto fanOutput = [&] {
        const std::string text = readText(driver + "/fan1_output");
        return text.empty() ? -1 : std::stoi(text);
    };

    FakeHwmonTree tree(home.file("sys"));
    // The driver's own hwmon device is the engine's to report, not the application's.
    tree.add(0, FakeHwmonTree::Device{"applesmc", "platform/applesmc.768", {}, {{1, "45500\n", "TC0P"}}, {}});
    const auto drive =
        tree.add(1, FakeHwmonTree::Device{"nvme",
                                          "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0",
                                          {{"serial", "S4EWNF0M123456A"}, {"model", "Samsung SSD 970"}},
                                          {{1, "35000\n", "Composite"}},
                                          {}});
    environment["VENTRIX_SYSFS_ROOT"] = home.file("sys");
    const std::string key = "hwmon/nvme/S4EWNF0M123456A/Composite";
    saveSettings(R"({"active_preset": "Drive", "topbar_sensor": ")" + key + R"("})");
    savePresets(R"({"Drive": {"0": {"mode": "Sensor", "sensor_key": ")" + key +
                R"(", "min_temp": 40, "max_temp": 70}}})");

    const std::string inNamespace =
        "mount --make-rprivate / && mount -t tmpfs -o mode=0755 tmpfs /sys/devices/platform && "
        "mkdir /sys/devices/platform/applesmc.768 && mount --bind \"$1\" /sys/devices/platform/applesmc.768 "
        "&& "
        "shift && exec \"$@\"";
    VentrixProcess ventrix("/usr/bin/unshare",
                           {"--user", "--map-root-user", "--mount", "sh", "-c", inNamespace, "sh", driver,
                            VENTRIX_PATH, "--headless", "--verbose"},
                           environment);
    const auto driveLine = [](const std::string& out) {
        return out.find("Drive | Left side") != std::string::npos &&
               out.find("Samsung SSD 970 (nvme) 35.0°C\n") != std::string::npos;
    };
    ASSERT_TRUE(ventrix.waitForOutput(driveLine, kLimit)) << ventrix.out() << ventrix.err();
    EXPECT_TRUE(eventually([&] { return readText(driver + "/fan1_manual").starts_with("1"); }, kLimit));
    EXPECT_EQ(fanOutput(), 2160); // its minimum

    FakeHwmonTree::write(drive / "temp1_input", "75000\n");
    EXPECT_TRUE(eventually([&] { return fanOutput() == 6000; }, kLimit)) << fanOutput() << ventrix.out();
    FakeHwmonTree::write(drive / "temp1_input", "55000\n");
    EXPECT_TRUE(eventually([&] { return fanOutput() > 3000 && fanOutput() < 5000; }, kLimit))
        << fanOutput() << ventrix.out();

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    EXPECT_TRUE(readText(driver + "/fan1_manual").starts_with("0"));
}

} // namespace
