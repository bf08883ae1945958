#include "BridgeHarness.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using Write = ScriptedEngineRunner::FanWrite;

// The speeds in a write tell the presets apart: Quiet's 2000 RPM lies inside both fans' ranges,
// while Full Blast sends fan 0 to its maximum of 6000.
RawSMCResponse twoFanMac() {
    return makeReport({makeFan(0, 1200, 6000, 1200), makeFan(1, 1000, 5000, 1000)},
                      {makeSensor("TC_AVG", 50.0)});
}

// A bridge whose battery preset is the custom "Quiet" (both fans at 2000 RPM) and whose
// charger preset is "Full Blast", launched with the saved preset given.
class BridgePowerSource : public ::testing::Test {
  protected:
    void launch(const std::string& savedPreset) {
        h.engine.reports = {twoFanMac()};
        h.onQueue([&](SMCEngineBridge& b) {
            b.customPresets() = {{"Quiet",
                                  {{"0", FanRule{.mode = "Constant", .rpm = 2000}},
                                   {"1", FanRule{.mode = "Constant", .rpm = 2000}}}}};
            b.settings().activePreset = savedPreset;
            b.settings().presetOnBattery = "Quiet";
            b.settings().presetOnAc = "Full Blast";
            b.settings().presetAlertsEnabled = true;
        });
        h.startControl();
        h.settle();
    }

    // Reports a power source without letting time pass.
    void reportChange(bool onBattery) {
        ASSERT_TRUE(h.desktop.powerHandler) << "the bridge follows the power source from launch on";
        h.desktop.powerHandler(onBattery);
        h.settle();
    }

    // Reports a power source that then holds, and lets the queue and main thread finish.
    void report(bool onBattery) {
        reportChange(onBattery);
        h.mainThread.fireDelayed();
        h.settle();
    }

    // Polls a report of the two-fan Mac with both fans at their maximum, as the failsafe holds
    // them, and its CPU at the given temperature.
    void pollAt(double celsius) {
        const RawSMCResponse held =
            makeReport({makeFan(0, 1200, 6000, 6000, "Constant"), makeFan(1, 1000, 5000, 5000, "Constant")},
                       {makeSensor("TC_AVG", celsius)});
        h.poll(held);
        h.settle();
    }

    // The writes a preset application made, without those of the poll after it.
    std::vector<Write> presetWrites() {
        const std::vector<Write> writes = h.takeWrites();
        return {writes.begin(), writes.begin() + std::min<std::size_t>(2, writes.size())};
    }

    std::string active() { return JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson()).at("active_preset").get<std::string>(); }
    std::vector<std::string> notifiedBodies() {
        std::vector<std::string> bodies;
        for (const auto& posted : h.poster.posted())
            bodies.push_back(posted.body);
        return bodies;
    }

    BridgeHarness h;
};

TEST_F(BridgePowerSource, AtLaunchTheSourcesPresetFollowsTheReappliedSavedOne) {
    launch("Full Blast");
    // takeWrites also empties the log, so the writes compared further down come after the saved
    // preset's own.
    EXPECT_FALSE(h.takeWrites().empty()) << "the saved preset is re-applied first";
    EXPECT_TRUE(h.poster.posted().empty());

    report(true);
    EXPECT_EQ(active(), "Quiet");
    EXPECT_EQ(std::vector<Write>(h.engine.writes.begin(), h.engine.writes.begin() + 2),
              (std::vector<Write>{{0, 2000}, {1, 2000}}));
    EXPECT_EQ(notifiedBodies(), std::vector<std::string>{"Switched fan control to \"Quiet\"."});
}

TEST_F(BridgePowerSource, LaunchOnTheSourceWhosePresetIsActiveChangesNothing) {
    launch("Full Blast");
    h.takeWrites();
    report(false);
    EXPECT_EQ(active(), "Full Blast");
    EXPECT_TRUE(h.poster.posted().empty());
}

TEST_F(BridgePowerSource, AHandPickedPresetStaysUntilTheSourceChanges) {
    launch("Automatic");
    report(true);
    EXPECT_EQ(active(), "Quiet");

    h.commands.applyPreset("CPU Cooling (Sensor)", false);
    h.settle();
    report(true); // the same source again, as UPower repeats it with other changes
    EXPECT_EQ(active(), "CPU Cooling (Sensor)");

    report(false);
    EXPECT_EQ(active(), "Full Blast");
    report(true);
    EXPECT_EQ(active(), "Quiet");
}

TEST_F(BridgePowerSource, APresetDeletedWhileNamedIsIgnoredAndTheSettingKept) {
    launch("Automatic");
    h.commands.deleteCustomPreset("Quiet");
    h.settle();
    report(true);
    EXPECT_EQ(active(), "Automatic");
    EXPECT_EQ(JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson()).at("preset_on_battery"), "Quiet");
    EXPECT_EQ(SettingsStore::decode(readText(h.folder.settingsFilePath()))->presetOnBattery, "Quiet");
}

TEST_F(BridgePowerSource, AfterWakeTheReapplyRunsFirstThenAChangedSourceApplies) {
    launch("Automatic");
    report(false);
    EXPECT_EQ(active(), "Full Blast");
    h.takeWrites();

    // Unplugged while asleep: UPower reports it on wake, before the delayed re-apply.
    h.desktop.wakeHandler();
    reportChange(true);
    EXPECT_EQ(active(), "Full Blast") << "the power rule waits for the wake's re-apply";
    EXPECT_TRUE(h.engine.writes.empty());

    h.mainThread.fireDelayed();
    h.settle();
    EXPECT_EQ(active(), "Quiet");
    ASSERT_FALSE(h.engine.writes.empty());
    EXPECT_EQ(h.engine.writes.front(), (Write{0, 6000})) << "Full Blast re-applied first";
    EXPECT_EQ(h.engine.writes.back(), (Write{1, 2000}));

    // A wake on the same source only re-applies.
    h.takeWrites();
    h.desktop.wakeHandler();
    reportChange(true);
    h.mainThread.fireDelayed();
    h.settle();
    EXPECT_EQ(active(), "Quiet");
    EXPECT_EQ(std::vector<Write>(h.engine.writes.begin(), h.engine.writes.begin() + 2),
              (std::vector<Write>{{0, 2000}, {1, 2000}}));
}

// A source that flips: nothing follows until one source has held, and then one switch to it.
TEST_F(BridgePowerSource, AFlappingSourceIsFollowedOnceItHolds) {
    launch("Automatic");
    h.takeWrites();
    for (int flip = 0; flip < 50; ++flip)
        reportChange(flip % 2 == 0);
    EXPECT_EQ(active(), "Automatic");
    EXPECT_TRUE(h.engine.writes.empty());

    reportChange(true);
    h.mainThread.fireDelayed();
    h.settle();
    EXPECT_EQ(active(), "Quiet");
    EXPECT_EQ(presetWrites(), (std::vector<Write>{{0, 2000}, {1, 2000}}));
    EXPECT_EQ(notifiedBodies(), std::vector<std::string>{"Switched fan control to \"Quiet\"."});
}

// The failsafe holds the fans at maximum through a change of source; the new source's preset
// applies when the failsafe releases, not before.
TEST_F(BridgePowerSource, ASwitchOfSourceWaitsForTheFailsafe) {
    launch("Full Blast");
    pollAt(99.0);
    ASSERT_TRUE(JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson()).at("failsafe_engaged").get<bool>());
    h.takeWrites();
    h.poster.takeTitles();

    report(true);
    pollAt(97.0);
    EXPECT_TRUE(JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson()).at("failsafe_engaged").get<bool>());
    EXPECT_EQ(active(), "Full Blast");
    for (const Write& write : h.takeWrites())
        EXPECT_EQ(write.rpm, write.fanIndex == 0 ? 6000 : 5000) << "no fan below its maximum";
    EXPECT_EQ(h.poster.takeTitles(), std::vector<std::string>{});

    pollAt(85.0);
    EXPECT_FALSE(JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson()).at("failsafe_engaged").get<bool>());
    EXPECT_EQ(active(), "Quiet");
    EXPECT_EQ(presetWrites(), (std::vector<Write>{{0, 2000}, {1, 2000}}));
    EXPECT_EQ(h.poster.takeTitles(), std::vector<std::string>{"Ventrix Preset Active"});
}

} // namespace
