// The headless program end to end: the real ventrix and fanwarden on a simulated Mac.
#include "TempFolder.h"
#include "VentrixProcess.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using namespace std::chrono_literals;

const std::string kShippedMachine =
    std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-macbook-pro.smc";
constexpr auto kLimit = 20s;

// The hex data of one key line of a machine file, or "" when the key is missing.
std::string keyData(const std::string& machineText, const std::string& key) {
    std::istringstream lines(machineText);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 14 && line.compare(0, 4, "key ") == 0 && line.compare(4, 4, key) == 0)
            return line.substr(14);
    return "";
}

std::string withKeyData(const std::string& machineText, const std::string& key, const std::string& hex) {
    std::istringstream lines(machineText);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 14 && line.compare(0, 4, "key ") == 0 && line.compare(4, 4, key) == 0)
            line = line.substr(0, 14) + hex;
        result += line + "\n";
    }
    return result;
}

class HeadlessRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(configFolder());
        environment = {{"HOME", home.path()},
                       {"XDG_CONFIG_HOME", home.file("config")},
                       {"XDG_STATE_HOME", home.file("state")}};
    }

    std::string configFolder() const { return home.file("config") + "/Ventrix"; }
    std::string simulatorCopy() const {
        return home.file("state") + "/Ventrix/simulator/intel-macbook-pro.smc";
    }

    void saveSettings(const std::string& json) { writeText(configFolder() + "/settings.json", json); }
    void savePresets(const std::string& json) { writeText(configFolder() + "/presets.json", json); }

    bool machineShows(const std::string& machinePath, const std::map<std::string, std::string>& keys) {
        return eventually(
            [&] {
                const std::string text = readText(machinePath);
                for (const auto& [key, hex] : keys)
                    if (keyData(text, key) != hex)
                        return false;
                return true;
            },
            kLimit);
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
    EXPECT_TRUE(machineShows(machine, {{"F0Tg", "57c0"}, {"F1Tg", "5108"}, {"F0Md", "01"}, {"F1Md", "01"}}));
    // The first poll fills in the status-item sensor and saves it.
    EXPECT_TRUE(eventually(
        [&] {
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
    EXPECT_EQ(ventrix.out(), "");
}

// A closed terminal, a stop request, a quit key, or a second signal while quitting: each
// hands every fan back before the program ends.
TEST_F(HeadlessRun, EveryQuitSignalHandsTheFansBack) {
    const std::vector<std::vector<int>> signalSets = {{SIGHUP}, {SIGQUIT}, {SIGTERM, SIGINT}};
    for (const std::vector<int>& signals : signalSets) {
        SCOPED_TRACE(signals.front());
        const std::string machine = home.file("machine.smc");
        writeText(machine, readText(kShippedMachine));
        environment["FANWARDEN_SIMULATOR"] = machine;
        saveSettings(R"({"active_preset": "Full Blast"})");

        VentrixProcess ventrix({"--headless"}, environment);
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
    // A working copy already in place is the simulated Mac's state: it must not be replaced.
    std::string hot = readText(kShippedMachine);
    for (const char* key : {"TC0C", "TC1C", "TC2C", "TC3C", "TC4C", "TC5C", "TC6C", "TC7C"})
        hot = withKeyData(hot, key, "6000"); // 96.0 °C
    std::filesystem::create_directories(std::filesystem::path(simulatorCopy()).parent_path());
    writeText(simulatorCopy(), hot);
    saveSettings(R"({"active_preset": "Quiet", "use_fahrenheit": true})");
    savePresets(R"({"Quiet": {"0": {"mode": "Constant", "rpm": 2500}}})");

    VentrixProcess ventrix({"--headless", "--simulate", "--verbose"}, environment);
    const auto failsafeLine = [](const std::string& out) {
        return out.find("Safety Failsafe (Max)") != std::string::npos;
    };
    ASSERT_TRUE(ventrix.waitForOutput(failsafeLine, kLimit)) << ventrix.out() << ventrix.err();
    EXPECT_NE(
        ventrix.out().find("Quiet | Left Side 2160 RPM Safety Failsafe (Max) | Right Side 1997 RPM Safety "
                           "Failsafe (Max) | CPU Core (Average) 204.8°F\n"),
        std::string::npos)
        << ventrix.out();
    EXPECT_TRUE(machineShows(simulatorCopy(), {{"F0Tg", "57c0"}, {"F1Tg", "5108"}, {"TC0C", "6000"}}));

    ventrix.signal(SIGINT);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
    const std::string after = readText(simulatorCopy());
    EXPECT_EQ(keyData(after, "F0Md"), "00");
    EXPECT_EQ(keyData(after, "F1Md"), "00");
}

TEST_F(HeadlessRun, SimulateStartsFromTheShippedMachineAndPrintsEachPoll) {
    // --simulate wins over a simulator the caller names.
    const std::string other = home.file("imac.smc");
    writeText(other, readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-imac.smc"));
    environment["FANWARDEN_SIMULATOR"] = other;

    VentrixProcess ventrix({"--headless", "--verbose", "--simulate"}, environment);
    const auto twoLines = [](const std::string& out) {
        return std::count(out.begin(), out.end(), '\n') >= 2;
    };
    ASSERT_TRUE(ventrix.waitForOutput(twoLines, kLimit)) << ventrix.err();
    const std::string line =
        "Automatic | Left Side 2160 RPM Auto | Right Side 1997 RPM Auto | CPU Core (Average) 52.9°C\n";
    EXPECT_EQ(ventrix.out().substr(0, 2 * line.size()), line + line);
    EXPECT_EQ(readText(simulatorCopy()), readText(kShippedMachine));

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

TEST_F(HeadlessRun, CommandLineMistakesAreUsageErrors) {
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"--verbose"},
        {"--headless", "--bogus"},
        {"--headless", "--simulate=../x"},
        {"--headless", "--simulate=/etc/passwd"},
        {"--headless", "--simulate=no-such-mac"},
        {"--headless", "--simulate="},
        {"--headless", "--simulate", "intel-imac"},
    };
    for (const auto& arguments : mistakes) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        VentrixProcess ventrix(arguments, environment);
        EXPECT_EQ(ventrix.waitForExit(kLimit), 2);
        EXPECT_NE(ventrix.err().find("Usage: ventrix --headless"), std::string::npos) << ventrix.err();
        EXPECT_NE(ventrix.err().find("intel-macbook-pro"), std::string::npos);
        EXPECT_EQ(ventrix.out(), "");
    }
    EXPECT_FALSE(exists(home.file("state")));
    EXPECT_FALSE(exists(home.file("x")));
}

} // namespace
