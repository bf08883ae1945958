#include "BridgeHarness.h"

#include <gtest/gtest.h>

namespace {

using Write = ScriptedEngineRunner::FanWrite;

RawSMCSensor sensor(const std::string& key, const std::string& name, double celsius) {
    return RawSMCSensor{key, name, "CPU", "cpu", "sp78", celsius, celsius * 1.8 + 32};
}

// Two fans under system control, CPU sensors at a comfortable temperature.
RawSMCResponse twoFanMac(double cpu = 50.0) {
    // The fans differ in both limits and the sensors by 2 °C, so a value meant for one fan or
    // taken from the wrong sensor shows up in the expected numbers.
    RawSMCResponse report;
    report.smcConnected = true;
    report.hwModel = "MacBookPro16,1";
    report.fanCount = 2;
    report.fans = {RawSMCFan{0, "Left Fan", 1200, 1200, 6000, 1200, "Auto"},
                   RawSMCFan{1, "Right Fan", 1000, 1000, 5000, 1000, "Auto"}};
    report.sensors = {sensor("TC_AVG", "CPU Core (Average)", cpu), sensor("TC0P", "CPU Proximity", cpu - 2)};
    return report;
}

class BridgeCommands : public ::testing::Test {
  protected:
    BridgeCommands() { h.engine.reports = {twoFanMac()}; }

    SMCEngineBridge& bridge() { return h.bridge; }
    ControlCommands& commands() { return h.commands; }
    // A fan command as the dashboard's door takes it: typed first, refused whole when mistyped.
    void setFan(const JsonValue& payload) {
        if (auto request = SetFanRequest::fromPayload(payload))
            commands().setFan(std::move(*request));
    }
    VentrixSettings savedSettings() { return *SettingsStore::decode(readText(h.folder.settingsFilePath())); }
    JsonValue lastSnapshot() { return JsonValue::parse(bridge().latestSnapshot()->toCompactJson()); }

    // A rule in force at 97 °C latches the failsafe; 93 °C is cooler, but not by enough to release it.
    void latchFailsafe() {
        h.engine.reports = {twoFanMac(97.0)};
        h.setRule(0, FanRule{.mode = "Constant", .rpm = 3000});
        bridge().pollAsync();
        h.settle();
        h.engine.reports = {twoFanMac(93.0)};
        bridge().pollAsync();
        h.settle();
        // A failed ASSERT leaves just this helper, not the test that called it; callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(bridge().failsafeEngaged());
    }

    BridgeHarness h;
};

TEST_F(BridgeCommands, FullBlastWritesEveryMaximumAndNotifies) {
    h.changeSettings([](VentrixSettings& s) { s.presetAlertsEnabled = true; });
    commands().applyPreset("Full Blast", true);
    h.settle();
    // The application writes each maximum; the poll after it writes again, as the script
    // still reports both fans under system control.
    EXPECT_EQ(h.engine.writes, (std::vector<Write>{{0, 6000}, {1, 5000}, {0, 6000}, {1, 5000}}));
    EXPECT_EQ(bridge().fanOverrides().at(1), (FanRule{.mode = "Constant", .rpm = 5000}));
    EXPECT_EQ(savedSettings().activePreset, "Full Blast");
    EXPECT_EQ(h.poster.posted(), (std::vector<RecordingPoster::Posted>{
                                     {"Ventrix Preset Active", "Switched fan control to \"Full Blast\"."}}));
    EXPECT_EQ(lastSnapshot()["active_preset"], "Full Blast");
}

TEST_F(BridgeCommands, PresetApplicationByKind) {
    h.changeSettings([](VentrixSettings& s) { s.presetAlertsEnabled = true; });
    h.onQueue([](SMCEngineBridge& b) {
        b.customPresets() = {
            {"Quiet", {{"0", FanRule{.mode = "Constant", .rpm = 500}}}},
            {"Curve",
             {{"0", FanRule{.mode = "Sensor"}}, {"1", FanRule{.mode = "Sensor", .sensorKey = "TC0P"}}}},
        };
    });
    struct Case {
        const char* name;
        std::vector<Write> writes;
        FanOverrides overrides;
        const char* activePreset;
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        // A custom preset replaces every rule, even that of a fan the report lacks.
        {"Quiet",
         {{0, 1200}, {1, std::nullopt}},
         {{0, FanRule{.mode = "Constant", .rpm = 1200}}},
         "Quiet",
         {}},
        {"Curve",
         {},
         {{0, FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 60.0, .maxTemp = 85.0}},
          {1, FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 60.0, .maxTemp = 85.0}}},
         "Curve",
         {}},
        // The built-ins rule the reported fans and leave the others' rules alone.
        {"CPU Cooling (Sensor)",
         {},
         {{0, FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 60.0, .maxTemp = 85.0}},
          {1, FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 60.0, .maxTemp = 85.0}},
          {7, FanRule{.mode = "Constant", .rpm = 3000}}},
         "CPU Cooling (Sensor)",
         {}},
        {"Full Blast",
         {{0, 6000}, {1, 5000}},
         {{0, FanRule{.mode = "Constant", .rpm = 6000}},
          {1, FanRule{.mode = "Constant", .rpm = 5000}},
          {7, FanRule{.mode = "Constant", .rpm = 3000}}},
         "Full Blast",
         {}},
        {"Automatic", {}, {}, "Automatic", {{"--set-all-auto"}}},
        {"Deleted Long Ago", {}, {}, "Automatic", {{"--set-all-auto"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.onQueue([&](SMCEngineBridge&) {
            bridge().settings().controlSensor = "TC0P"; // the custom "Sensor" rule without a key takes this
            // Rules and curve memory from before: a curve on fan 1, a rule for a fan not reported.
            bridge().fanOverrides() = {{1, FanRule{.mode = "Sensor", .sensorKey = "TC0P"}},
                                       {7, FanRule{.mode = "Constant", .rpm = 3000}}};
            bridge().pollNowSync();
            ASSERT_FALSE(bridge().lastAppliedCurveTemp().empty());
            h.engine.writes.clear();
            h.engine.runs.clear();
            commands().applyPresetSync(c.name, false);
            EXPECT_EQ(h.engine.writes, c.writes);
            EXPECT_EQ(bridge().fanOverrides(), c.overrides);
            EXPECT_EQ(h.engine.runs, c.runs);
            EXPECT_TRUE(bridge().lastAppliedCurveTemp().empty());
        });
        EXPECT_EQ(savedSettings().activePreset, c.activePreset);
    }
    EXPECT_TRUE(h.poster.posted().empty()) << "nobody asked for a notification";
}

TEST_F(BridgeCommands, PresetAlertsOffMeansNoNotification) {
    h.changeSettings([](VentrixSettings& s) { s.presetAlertsEnabled = false; });
    commands().applyPreset("Full Blast", true);
    h.settle();
    EXPECT_TRUE(h.poster.posted().empty());
}

TEST_F(BridgeCommands, PresetApplicationReleasesTheFailsafe) {
    h.engine.reports = {twoFanMac(97.0)};
    setFan(JsonValue::parse(R"({"mode":"Constant","index":0,"rpm":2000})"));
    bridge().pollAsync();
    h.settle();
    ASSERT_TRUE(bridge().failsafeEngaged());
    h.onQueue([&](SMCEngineBridge&) {
        commands().applyPresetSync("Automatic", false);
        EXPECT_FALSE(bridge().failsafeEngaged());
    });
}

TEST_F(BridgeCommands, SavedPresetIsRebuiltBeforeTheFirstSnapshot) {
    h.changeSettings([](VentrixSettings& s) { s.activePreset = "CPU Cooling (Sensor)"; });
    std::vector<std::string> firstModes;
    bridge().addStateObserver([&](const SMCEngineBridge::Snapshot& snapshot) {
        if (firstModes.empty())
            for (const SnapshotFan& fan : snapshot.fans)
                firstModes.push_back(fan.mode);
    });
    h.startControl();
    h.settle();
    EXPECT_EQ(firstModes, (std::vector<std::string>{"Auto Curve (60-85°C)", "Auto Curve (60-85°C)"}));
}

// An earlier run may have crashed with a fan forced; under "Automatic" no rule would release it.
TEST_F(BridgeCommands, LaunchUnderAutomaticHandsEveryFanBackOnce) {
    h.startControl();
    h.settle();
    EXPECT_EQ(h.engine.runs, (std::vector<std::vector<std::string>>{{"--set-all-auto"}}));
    EXPECT_TRUE(h.engine.writes.empty());
    EXPECT_EQ(lastSnapshot()["active_preset"], "Automatic");
}

TEST_F(BridgeCommands, WakeReappliesTheActivePresetAfterADelay) {
    commands().applyPreset("Full Blast", false);
    h.settle();
    h.engine.writes.clear();

    h.desktop.wakeHandler();
    EXPECT_EQ(h.mainThread.delays(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2500)}));
    h.mainThread.fireDelayed();
    h.settle();
    EXPECT_EQ(std::vector<Write>(h.engine.writes.begin(), h.engine.writes.begin() + 2),
              (std::vector<Write>{{0, 6000}, {1, 5000}}));

    // The preset is the one in force when the delay ends, not at the wake.
    commands().applyPreset("Automatic", false);
    h.settle();
    h.desktop.wakeHandler();
    commands().applyPreset("Full Blast", false);
    h.settle();
    h.engine.writes.clear();
    h.mainThread.fireDelayed();
    h.settle();
    EXPECT_EQ(std::vector<Write>(h.engine.writes.begin(), h.engine.writes.begin() + 2),
              (std::vector<Write>{{0, 6000}, {1, 5000}}));

    // Nothing to restore under "Automatic", or with restoring switched off.
    commands().applyPreset("Automatic", false);
    h.settle();
    h.engine.writes.clear();
    h.desktop.wakeHandler();
    h.mainThread.fireDelayed();
    h.settle();
    EXPECT_TRUE(h.engine.writes.empty());

    commands().applySettingsPatch(JsonValue::parse(R"({"sleep_wake_restore": false})"));
    commands().applyPreset("Full Blast", false);
    h.settle();
    h.engine.writes.clear();
    h.desktop.wakeHandler();
    EXPECT_TRUE(h.mainThread.delays().empty());
}

// A preset applied while the report had no fans (the driver loaded after us, a read that failed)
// reached none: it is applied again once fans are reported, and once a fan's limits first read.
TEST_F(BridgeCommands, ThePresetIsAppliedAgainWhenFansAppear) {
    h.engine.reports = {makeReport({}, {})};
    h.changeSettings([](VentrixSettings& s) { s.activePreset = "Full Blast"; });
    h.startControl();
    h.settle();
    EXPECT_TRUE(h.engine.writes.empty());

    h.engine.reports = {twoFanMac()};
    bridge().pollAsync();
    h.settle();
    EXPECT_EQ(std::vector<Write>(h.engine.writes.begin(), h.engine.writes.begin() + 2),
              (std::vector<Write>{{0, 6000}, {1, 5000}}));
    EXPECT_EQ(bridge().fanOverrides().size(), 2u);

    // The same fans again: nothing is applied anew.
    h.engine.writes.clear();
    h.engine.reports = {twoFanMac()};
    h.engine.reports.front().fans[0].mode = h.engine.reports.front().fans[1].mode = "Constant";
    h.engine.reports.front().fans[0].targetRpm = 6000;
    h.engine.reports.front().fans[1].targetRpm = 5000;
    bridge().pollAsync();
    h.settle();
    EXPECT_TRUE(h.engine.writes.empty());

    // A fan whose limits could not be read at the start gets its maximum once they read.
    RawSMCResponse unread = twoFanMac();
    unread.fans[1].minRpm = unread.fans[1].maxRpm = 0;
    BridgeHarness late;
    late.engine.reports = {unread};
    late.commands.applyPreset("Full Blast", false);
    late.settle();
    EXPECT_EQ(late.takeWrites(), (std::vector<Write>{{0, 6000}, {0, 6000}}));
    EXPECT_EQ(JsonValue::parse(late.bridge.latestSnapshot()->toCompactJson())["fans"][1]["mode"],
              "System (limits unknown)");
    late.engine.reports = {twoFanMac()};
    late.bridge.pollAsync();
    late.settle();
    EXPECT_EQ(late.takeWrites(), (std::vector<Write>{{0, 6000}, {1, 5000}, {0, 6000}, {1, 5000}}));
}

// Without known limits Full Blast has no maximum to write: the system keeps driving the fan.
TEST_F(BridgeCommands, FullBlastNeverWritesAFanWithoutLimits) {
    for (const auto& [minRpm, maxRpm] : {std::pair{0, 0}, std::pair{1000, 0}, std::pair{0, 5000}}) {
        SCOPED_TRACE(std::to_string(minRpm) + "-" + std::to_string(maxRpm));
        BridgeHarness fresh;
        RawSMCResponse report = twoFanMac();
        report.fans[1].minRpm = minRpm;
        report.fans[1].maxRpm = maxRpm;
        fresh.engine.reports = {report};
        fresh.commands.applyPreset("Full Blast", false);
        fresh.settle();
        for (const Write& write : fresh.engine.writes)
            EXPECT_NE(write.fanIndex, 1);
    }
}

// Waking with rules set fan by fan writes those rules again rather than dropping them.
TEST_F(BridgeCommands, WakeKeepsRulesSetFanByFan) {
    setFan(JsonValue::parse(R"({"index": 1, "mode": "Constant", "rpm": 2500})"));
    h.settle();
    ASSERT_EQ(lastSnapshot()["active_preset"], "Custom");
    h.engine.writes.clear();
    h.desktop.wakeHandler();
    h.mainThread.fireDelayed();
    h.settle();
    EXPECT_EQ(std::vector<Write>(h.engine.writes.begin(), h.engine.writes.begin() + 2),
              (std::vector<Write>{{0, std::nullopt}, {1, 2500}}));
    EXPECT_EQ(lastSnapshot()["active_preset"], "Custom");
    EXPECT_EQ(bridge().fanOverrides().at(1), (FanRule{.mode = "Constant", .rpm = 2500}));
}

TEST_F(BridgeCommands, SettingsChangesTouchLoginItemAndHotkeysOnlyOnChange) {
    commands().applySettingsPatch(
        JsonValue::parse(R"({"launch_at_login": true, "global_hotkeys_enabled": true})"));
    commands().applySettingsPatch(
        JsonValue::parse(R"({"launch_at_login": true, "active_preset": "Full Blast"})"));
    h.settle();
    EXPECT_EQ(h.desktop.loginItemChanges, std::vector<bool>{true});
    EXPECT_EQ(h.desktop.hotkeySyncs, 1);
    EXPECT_TRUE(savedSettings().globalHotkeysEnabled);
    EXPECT_EQ(savedSettings().activePreset, "Automatic");
    EXPECT_EQ(lastSnapshot()["launch_at_login"], true);
}

TEST_F(BridgeCommands, ResetRestoresDefaultsButKeepsPresetsAndTheMovePrompt) {
    h.changeSettings([](VentrixSettings& s) { s.suppressMoveToApplicationsPrompt = true; });
    h.changeSettings([](VentrixSettings& s) { s.launchAtLogin = true; });
    h.changeSettings([](VentrixSettings& s) { s.failsafeTempC = 80.0; });
    h.onQueue([](SMCEngineBridge& b) {
        b.customPresets() = {{"Quiet", {{"0", FanRule{.mode = "Constant", .rpm = 1500}}}}};
    });
    commands().applyPreset("Quiet", false);
    h.settle();
    h.engine.runs.clear();

    commands().resetDefaults();
    h.settle();
    VentrixSettings expected;
    expected.suppressMoveToApplicationsPrompt = true;
    expected.topbarSensor = "TC_AVG"; // filled in again by the poll that ends the reset
    expected.controlSensor = "TC_AVG";
    EXPECT_EQ(savedSettings(), expected);
    EXPECT_TRUE(bridge().fanOverrides().empty());
    EXPECT_EQ(h.engine.runs, (std::vector<std::vector<std::string>>{{"--set-all-auto"}}));
    EXPECT_EQ(h.desktop.loginItemChanges, std::vector<bool>{false});
    EXPECT_EQ(h.desktop.hotkeySyncs, 1);
    EXPECT_EQ(bridge().publishedSettings()->customPresetNames, std::vector<std::string>{"Quiet"});
}

TEST_F(BridgeCommands, SetFanModesAndTheActivePreset) {
    bridge().pollAsync();
    h.settle();

    setFan(JsonValue::parse(R"({"mode":"Sensor","index":1})"));
    h.settle();
    EXPECT_EQ(bridge().fanOverrides().at(1),
              (FanRule{.mode = "Sensor", .sensorKey = "TC_AVG", .minTemp = 60.0, .maxTemp = 85.0}));
    EXPECT_EQ(savedSettings().activePreset, "Custom");

    setFan(JsonValue::parse(R"({"mode":"Sensor","index":0,"sensor_key":"TC0P"})"));
    h.settle();
    EXPECT_EQ(savedSettings().controlSensor, "TC0P");

    h.engine.writes.clear();
    setFan(JsonValue::parse(R"({"mode":"Constant","index":-1,"pct":50})"));
    h.settle();
    EXPECT_EQ(std::vector<Write>(h.engine.writes.begin(), h.engine.writes.begin() + 2),
              (std::vector<Write>{{0, 3600}, {1, 3000}}));

    setFan(JsonValue::parse(R"({"mode":"Turbo","index":0})"));
    h.settle();
    EXPECT_EQ(savedSettings().activePreset, "Custom");

    setFan(JsonValue::parse(R"({"mode":"Auto","index":-1})"));
    h.settle();
    EXPECT_TRUE(bridge().fanOverrides().empty());
    EXPECT_EQ(savedSettings().activePreset, "Automatic");
}

TEST_F(BridgeCommands, SetFanReleasesALatchedFailsafe) {
    ASSERT_NO_FATAL_FAILURE(latchFailsafe());

    setFan(JsonValue::parse(R"({"mode":"Constant","index":0,"rpm":2000})"));
    h.settle();
    EXPECT_FALSE(bridge().failsafeEngaged());
    EXPECT_EQ(fanEntry(lastSnapshot()).at("mode"), "Constant (2,000 RPM)");
}

// A mistyped command or a fan the report lacks does nothing at all: no write, no rule, the
// failsafe still latched, the active preset unchanged.
TEST_F(BridgeCommands, SetFanDoesNothingForAMistypedCommandOrAFanNotReported) {
    ASSERT_NO_FATAL_FAILURE(latchFailsafe());
    const FanOverrides before = bridge().fanOverrides();
    const std::string activeBefore = savedSettings().activePreset;

    for (const char* payload : {
             R"({"mode":"Constant","index":"1","rpm":3000})",
             R"({"mode":1,"index":0})",
             R"({"mode":"Constant","index":0,"rpm":"3000"})",
             R"({"mode":"Constant","index":0,"rpm":1e308})",
             R"({"mode":"Constant","index":2,"rpm":3000})",
             R"({"mode":"Constant","index":7,"pct":50})",
             R"({"mode":"Auto","index":15})",
             R"({"mode":"Sensor","index":5})",
             R"({"mode":"Turbo","index":0})",
             R"("Auto")",
         }) {
        SCOPED_TRACE(payload);
        h.engine.writes.clear();
        setFan(JsonValue::parse(payload));
        h.settle();
        EXPECT_TRUE(h.engine.writes.empty());
        EXPECT_TRUE(bridge().failsafeEngaged());
        EXPECT_EQ(bridge().fanOverrides(), before);
        EXPECT_EQ(savedSettings().activePreset, activeBefore);
    }
}

// Built-in names stay built-in; a NUL or an endless name is no name for a menu either.
TEST_F(BridgeCommands, PresetNamesRefusedAtSave) {
    std::string longest;
    for (int i = 0; i < 200; ++i)
        longest += "\u00e9"; // two bytes, one character
    const std::string refused[] = {
        "Automatic", "Full Blast", "CPU Cooling (Sensor)", std::string("Desk\0Quiet", 10), longest + "x", ""};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name.substr(0, 40));
        commands().saveCurrentAsPreset(name);
        if (!name.empty()) // an empty "preset_name" only means the command saves no preset
            setFan(JsonValue{{"mode", "Constant"}, {"index", 0}, {"rpm", 3000}, {"preset_name", name}});
        h.settle();
        EXPECT_TRUE(bridge().customPresets().empty());
        EXPECT_TRUE(h.engine.writes.empty());
    }

    commands().saveCurrentAsPreset(longest);
    h.settle();
    EXPECT_EQ(bridge().customPresets().count(longest), 1u);
}

// A curve on several sensors is the rule of its fan alone: its first sensor stands as its sensor,
// the control sensor stays as it was, and a fan of the same command without a list would change it.
TEST_F(BridgeCommands, SetFanPutsACurveOnSeveralSensors) {
    h.changeSettings([](VentrixSettings& s) { s.controlSensor = "TC_AVG"; });
    setFan(JsonValue::parse(
        R"({"mode":"Sensor","index":1,"sensor_keys":["TC0P","TC_AVG"],"combine":"average","min_temp":45,"max_temp":75})"));
    h.settle();
    EXPECT_EQ(bridge().fanOverrides().at(1), (FanRule{.mode = "Sensor",
                                                      .sensorKey = "TC0P",
                                                      .minTemp = 45.0,
                                                      .maxTemp = 75.0,
                                                      .sensorKeys = {{"TC0P", "TC_AVG"}},
                                                      .combine = "average"}));
    EXPECT_EQ(savedSettings().controlSensor, "TC_AVG");
    const JsonValue curve = fanEntry(lastSnapshot(), 1).at("curve");
    EXPECT_EQ(curve.at("sensor_keys"), JsonValue::parse(R"(["TC0P","TC_AVG"])"));
    EXPECT_EQ(curve.at("combine"), "average");
    EXPECT_EQ(curve.at("reading_c"), 49.0); // the mean of 48 and 50

    // Saved with a preset, the list goes with it.
    commands().saveCurrentAsPreset("Mixed");
    h.settle();
    EXPECT_EQ(bridge().customPresets().at("Mixed").at("1"), bridge().fanOverrides().at(1));
}

TEST_F(BridgeCommands, SetFanStartsTheCurveAfresh) {
    h.changeSettings([](VentrixSettings& s) { s.smoothingAlpha = 1.0; });
    auto reportAt = [](double celsius) {
        RawSMCResponse report = twoFanMac(celsius);
        for (RawSMCFan& fan : report.fans)
            fan.mode = "Constant";
        return report;
    };
    h.engine.reports = {reportAt(70.0)};
    h.setRule(0, FanRule{.mode = "Sensor", .sensorKey = "TC_AVG", .minTemp = 60.0, .maxTemp = 85.0});
    bridge().pollAsync();
    h.settle();
    ASSERT_EQ(fanEntry(lastSnapshot()).at("computed_target_rpm"), 1200 + 1920); // 10/25 of 4800

    // Within the hysteresis a rule in force holds 70 °C; a rule set anew reads 71 °C.
    h.engine.reports = {reportAt(71.0)};
    setFan(JsonValue::parse(R"({"mode":"Sensor","index":0,"sensor_key":"TC_AVG"})"));
    h.settle();
    EXPECT_EQ(fanEntry(lastSnapshot()).at("computed_target_rpm"), 1200 + 2112); // 11/25 of 4800
}

TEST_F(BridgeCommands, SetFanWithAPresetNameSavesTheCapture) {
    setFan(JsonValue::parse(R"({"mode":"Constant","index":0,"rpm":3000,"preset_name":"  Desk  "})"));
    h.settle();
    EXPECT_EQ(*PresetStore::decode(readText(h.folder.presetsFilePath())),
              (CustomPresets{{"Desk", {{"0", FanRule{.mode = "Constant", .rpm = 3000}}, {"1", FanRule{}}}}}));
    EXPECT_EQ(savedSettings().activePreset, "Desk");
}

TEST_F(BridgeCommands, SaveAndDeleteCustomPresets) {
    const int readsBefore = h.engine.reads;
    commands().saveCurrentAsPreset(" \n ");
    h.settle();
    EXPECT_EQ(h.engine.reads, readsBefore) << "a blank name queues nothing";

    commands().applyPreset("Full Blast", false);
    commands().saveCurrentAsPreset("Loud");
    h.settle();
    EXPECT_EQ(bridge().customPresets().at("Loud").at("1"), (FanRule{.mode = "Constant", .rpm = 5000}));
    EXPECT_EQ(savedSettings().activePreset, "Loud");

    h.engine.runs.clear();
    commands().deleteCustomPreset(" Loud ");
    h.settle();
    EXPECT_EQ(bridge().customPresets().count("Loud"), 0u);
    EXPECT_EQ(savedSettings().activePreset, "Automatic");
    EXPECT_EQ(h.engine.runs, (std::vector<std::vector<std::string>>{{"--set-all-auto"}}));

    // Deleting a preset that is not in force changes nothing else.
    commands().saveCurrentAsPreset("Spare");
    commands().applyPreset("Full Blast", false);
    h.settle();
    h.engine.runs.clear();
    h.engine.writes.clear();
    commands().deleteCustomPreset("Spare");
    h.settle();
    EXPECT_EQ(savedSettings().activePreset, "Full Blast");
    EXPECT_TRUE(h.engine.runs.empty());
    EXPECT_EQ(bridge().fanOverrides().size(), 2u);

    // Deleting the active built-in removes nothing but still hands the fans back.
    commands().applyPreset("Full Blast", false);
    h.settle();
    commands().deleteCustomPreset("Full Blast");
    h.settle();
    EXPECT_EQ(savedSettings().activePreset, "Automatic");
    // No preset notification; the script's fans never take the maxima written, which reads as another
    // program holding them.
    for (const std::string& title : h.poster.takeTitles())
        EXPECT_EQ(title, "Another Program Controls the Fans");
}

TEST_F(BridgeCommands, HotkeysToggleFullBlastAndCycle) {
    h.onQueue([](SMCEngineBridge& b) { b.customPresets() = {{"Alpha", {}}}; });
    h.changeSettings([](VentrixSettings& s) { s.presetAlertsEnabled = true; });
    commands().toggleFullBlast();
    h.settle();
    EXPECT_EQ(savedSettings().activePreset, "Full Blast");
    commands().toggleFullBlast();
    h.settle();
    EXPECT_EQ(savedSettings().activePreset, "Automatic");

    std::vector<std::string> seen;
    for (int press = 0; press < 5; ++press) {
        commands().cycleNextPreset();
        h.settle();
        seen.push_back(savedSettings().activePreset);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"CPU Cooling (Sensor)", "Full Blast", "Alpha", "Automatic",
                                              "CPU Cooling (Sensor)"}));
    // Every press is announced.
    ASSERT_EQ(h.poster.posted().size(), 7u);
    EXPECT_EQ(h.poster.posted()[4],
              (RecordingPoster::Posted{"Ventrix Preset Active", "Switched fan control to \"Alpha\"."}));
}

TEST_F(BridgeCommands, SnapshotListsPresetsInTheOrderOfTheirComposedForms) {
    // "e" + combining acute composes to U+00E9, which sorts after "f"; the raw bytes sort before.
    h.onQueue([](SMCEngineBridge& b) { b.customPresets() = {{"e\u0301", {}}, {"f", {}}}; });
    bridge().pollAsync();
    h.settle();
    const JsonValue presets = lastSnapshot().at("custom_presets");
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].at("name"), "f");
    // Composing serves the sorting alone: the name comes back with the two code points it was
    // saved with.
    EXPECT_EQ(presets[1].at("name"), "e\u0301");
}

} // namespace
