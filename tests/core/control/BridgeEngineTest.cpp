/*
 * Runs the bridge against a simulated machine kept in a file, then checks the published snapshots
 * and that file to see what a poll read or wrote. Rules and presets are changed in a job on the
 * bridge's queue, and the test blocks on a promise until that job has run before it polls. The
 * inode of the machine file serves as the write detector: it changes when a write replaces the
 * file, even with identical bytes, whereas comparing contents would miss such a rewrite.
 */
#include "BridgeHarness.h"
#include "SimulatedMacBridge.h"
#include "control/SnapshotBuilder.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives 0 when stat fails, so a missing file never equals an existing one.
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The newline added to the search makes the match end where a line ends; only `from` itself is
// replaced, so the newline stays. Just the first match changes. Without a match the test is marked
// failed and the text comes back unchanged, because calling replace at npos would throw.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from + "\n");
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class BridgeWithEngine : public testing::Test, protected SimulatedMacBridge {};

TEST_F(BridgeWithEngine, PublishesTheReportAndWritesAFixedSpeedOnce) {
    const auto expected =
        RawSMCResponse::decode(readText(VENTRIX_SOURCE_DIR "/tests/data/intel-macbook-pro.json"));
    // Fatal, because the decoded report is dereferenced throughout the checks below.
    ASSERT_TRUE(expected);
    const ino_t untouched = inodeOf(machine);

    const auto first = poll();
    EXPECT_EQ(first.at("smc_connected"), true);
    EXPECT_EQ(first.at("hw_model"), "MacBookPro16,1");
    EXPECT_EQ(first.at("fan_count"), 2);
    ASSERT_EQ(first.at("fans").size(), 2u);
    // The sizes are asserted before the loops, which index the snapshot's arrays by the expected
    // report's positions.
    ASSERT_EQ(first.at("sensors").size(), expected->sensors.size());
    for (size_t i = 0; i < expected->fans.size(); ++i) {
        const RawSMCFan& fan = expected->fans[i];
        const JsonValue& entry = first.at("fans")[i];
        EXPECT_EQ(entry.at("index"), fan.index);
        EXPECT_EQ(entry.at("name"), fan.name);
        EXPECT_EQ(entry.at("min_rpm"), fan.minRpm);
        EXPECT_EQ(entry.at("max_rpm"), fan.maxRpm);
        EXPECT_EQ(entry.at("target_rpm"), fan.targetRpm);
        EXPECT_EQ(entry.at("mode"), "Auto");
    }
    for (size_t i = 0; i < expected->sensors.size(); ++i) {
        const RawSMCSensor& sensor = expected->sensors[i];
        const JsonValue& entry = first.at("sensors")[i];
        EXPECT_EQ(entry.at("key"), sensor.key);
        EXPECT_EQ(entry.at("name"), sensor.name);
        EXPECT_EQ(entry.at("celsius"), sensor.celsius);
        EXPECT_EQ(entry.at("fahrenheit"), sensor.fahrenheit);
    }
    EXPECT_EQ(first.at("topbar_sensor"), "TC_AVG");
    EXPECT_EQ(first.count("last_hw_write"), 0u);
    EXPECT_EQ(inodeOf(machine), untouched); // reading leaves the machine file alone

    std::promise<void> ruleSet;
    // The job captures locals by reference, so the wait below also keeps them alive until it has
    // finished.
    bridge->queue().async([&] {
        bridge->fanOverrides()[0] = FanRule{.mode = "Constant", .rpm = 3000};
        ruleSet.set_value();
    });
    ruleSet.get_future().wait();

    const auto written = poll();
    EXPECT_EQ(written.at("fans")[0].at("computed_target_rpm"), 3000);
    EXPECT_EQ(written.at("last_hw_write").at("ok"), true);
    // fpe2 keeps two fraction bits, so the stored value is RPM times four: 21c0 is 8640, or 2160
    // RPM, and 3000 RPM becomes 12000, or 2ee0. Comparing the whole file also proves that the
    // other fan and all other keys kept their values.
    EXPECT_EQ(readText(machine), replaced(replaced(original, "key F0Tg fpe2 21c0", "key F0Tg fpe2 2ee0"),
                                          "key F0Md ui8  00", "key F0Md ui8  01"));

    // From now on the engine reports the fan at its target: no more writes.
    const std::string afterWrite = readText(machine);
    const ino_t writtenFile = inodeOf(machine);
    for (int i = 0; i < 2; ++i) {
        const auto held = poll();
        EXPECT_EQ(held.at("fans")[0].at("target_rpm"), 3000);
        EXPECT_EQ(held.at("fans")[0].at("mode"), "Constant (3,000 RPM)");
        // The entry outlives the poll that made the write and stays identical while nothing new is
        // written.
        EXPECT_EQ(held.at("last_hw_write"), written.at("last_hw_write"));
    }
    EXPECT_EQ(inodeOf(machine), writtenFile);
    EXPECT_EQ(readText(machine), afterWrite);
}

// The Apple-silicon profile confirms a forced mode only after a few writes following the
// unlock. Each fan is written by an engine run of its own, so the second fan is switched in a
// run that did not unlock; both rules must still settle, after which no poll writes.
TEST_F(BridgeWithEngine, AppleSiliconFansSettleUnderFullBlastAndCurves) {
    const struct {
        const char* name;
        std::function<void(SMCEngineBridge&, ControlCommands&)> apply;
    } cases[] = {
        {"Full Blast", [](SMCEngineBridge&, ControlCommands& c) { c.applyPresetSync("Full Blast", false); }},
        {"curve on both fans",
         [](SMCEngineBridge& b, ControlCommands&) {
             const FanRule curve{.mode = "Sensor", .minTemp = 30.0, .maxTemp = 70.0};
             b.fanOverrides() = {{0, curve}, {1, curve}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the profile's own state, not from fans the previous case already
        // forced.
        writeText(machine, readText(VENTRIX_SOURCE_DIR "/resources/simulator/apple-silicon-macbook-pro.smc"));
        std::promise<void> applied;
        bridge->queue().async([&] {
            bridge->fanOverrides().clear();
            c.apply(*bridge, *commands);
            applied.set_value();
        });
        applied.get_future().wait();
        poll();
        poll();

        // Taken after two polls, which may still write while the modes settle; the next two may
        // not.
        const ino_t settled = inodeOf(machine);
        poll();
        poll();
        // Read from the engine directly, whose mode is the bare "Constant" without the speed the
        // snapshot appends.
        for (const RawSMCFan& fan : engine->readRawSMC().fans)
            EXPECT_EQ(fan.mode, "Constant") << fan.name;
        EXPECT_EQ(inodeOf(machine), settled) << "a poll wrote a fan";
    }
}

// Handing the fans back is the latest fan write the dashboard shows, not the speed written before it.
TEST_F(BridgeWithEngine, ReleasingTheFansIsTheLatestWrite) {
    const auto preset = [&](const char* name) {
        std::promise<void> applied;
        bridge->queue().async([&] {
            commands->applyPresetSync(name, false);
            applied.set_value();
        });
        applied.get_future().wait();
        return poll();
    };
    const JsonValue fullBlast = preset("Full Blast");
    EXPECT_EQ(fullBlast.at("last_hw_write").at("target_rpm"), 5186);

    const JsonValue automatic = preset("Automatic");
    // Compared as a whole object, so a target_rpm left over from the Full Blast write would fail
    // the match.
    const JsonValue released{{"ok", true}, {"fan_count", 2}, {"euid", ::geteuid()}};
    EXPECT_EQ(automatic.at("last_hw_write"), released);
    for (const JsonValue& fan : automatic.at("fans"))
        EXPECT_EQ(fan.at("mode"), "Auto");
    EXPECT_EQ(poll().at("last_hw_write"), released);
}

// The launch's own release under "Automatic" is no write of this run: the dashboard reads "none
// yet" until one is made, even where the engine refuses every write.
TEST_F(BridgeWithEngine, TheLaunchReleaseIsNoWriteOfThisRun) {
    commands->startInitialPresetIfNeeded();
    // The launch's queued work must finish first, or the poll could run before the release and
    // prove nothing.
    waitForQueue();
    EXPECT_FALSE(poll().contains("last_hw_write"));

    std::promise<void> applied;
    bridge->queue().async([&] {
        commands->applyPresetSync("Full Blast", false);
        applied.set_value();
    });
    applied.get_future().wait();
    // Shows that the entry does appear after a real write, so its absence above was due to the
    // launch release not counting.
    EXPECT_EQ(poll().at("last_hw_write").at("target_rpm"), 5186);
}

} // namespace
