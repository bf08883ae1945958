/*
 * Checks the state snapshot that a poll builds from the engine's report, the settings, the presets
 * and the rules, and the JSON text made from it. The tests set state on the bridge's queue, poll a
 * made-up report, and then read the parsed JSON or the snapshot itself. They pin the set of keys
 * and their JSON kinds, the exact number layout, which values follow the report and which follow
 * the rules, and when the shared preset list is built again.
 */
#include "BridgeHarness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace {

using Kind = JsonValue::value_t;

// Compared as a whole map, so a key that is added, dropped or changes its kind fails the test. The
// keys that appear only at times, "last_hw_write" and "fan_writes_refused", are left out here and
// added by the tests that expect them.
const std::map<std::string, Kind> kSnapshotKinds = {
    {"smc_connected", Kind::boolean},
    {"smc_status_code", Kind::number_integer},
    {"is_root", Kind::boolean},
    {"hw_model", Kind::string},
    {"fan_count", Kind::number_integer},
    {"is_fanless", Kind::boolean},
    {"fans", Kind::array},
    {"sensors", Kind::array},
    {"history", Kind::array},
    {"custom_presets", Kind::array},
    {"active_preset", Kind::string},
    {"failsafe_engaged", Kind::boolean},
    {"theme", Kind::string},
    {"use_fahrenheit", Kind::boolean},
    {"topbar_sensor", Kind::string},
    {"control_sensor", Kind::string},
    {"topbar_fan", Kind::number_integer},
    {"show_menubar", Kind::boolean},
    {"topbar_show_icon", Kind::boolean},
    {"topbar_show_rpm", Kind::boolean},
    {"topbar_show_temp", Kind::boolean},
    {"topbar_monochrome", Kind::boolean},
    {"topbar_two_line", Kind::boolean},
    {"topbar_hover_spin", Kind::boolean},
    {"failsafe_enabled", Kind::boolean},
    {"failsafe_temp_c", Kind::number_float},
    {"hysteresis_c", Kind::number_float},
    {"smoothing_alpha", Kind::number_float},
    {"sleep_wake_restore", Kind::boolean},
    {"launch_at_login", Kind::boolean},
    {"start_minimized", Kind::boolean},
    {"global_hotkeys_enabled", Kind::boolean},
    {"thermal_alerts_enabled", Kind::boolean},
    {"thermal_alert_temp_c", Kind::number_float},
    {"preset_alerts_enabled", Kind::boolean},
    {"preset_on_battery", Kind::string},
    {"preset_on_ac", Kind::string},
    {"fan_health_alerts_enabled", Kind::boolean},
    {"hidden_sensors", Kind::array},
};

// Looks at the top level only; the members inside fans, sensors and presets are checked as pieces
// of text instead.
std::map<std::string, Kind> kindsOf(const JsonValue& snapshot) {
    std::map<std::string, Kind> kinds;
    // Text tells whole numbers from doubles, not signed from unsigned.
    for (const auto& [key, value] : snapshot.items())
        kinds[key] = value.is_number_unsigned() ? Kind::number_integer : value.type();
    return kinds;
}

// One fan named Left Fan, and whole-number readings that must still print as doubles.
RawSMCResponse leftFanReport(std::int64_t targetRpm, const char* mode) {
    // The target and mode are the caller's, while the actual speed stays at 1200. Two reports can
    // thus show the same fan before and after a written speed is reported back.
    RawSMCResponse report =
        makeReport({RawSMCFan{0, "Left Fan", 1200, 1200, 6000, targetRpm, mode}},
                   {RawSMCSensor{"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "sp78", 42.0, 107.6},
                    RawSMCSensor{"TC0P", "CPU Proximity", "CPU", "cpu", "sp78", 40.5, 104.9}});
    report.hwModel = "MacBookPro16,1";
    return report;
}

// Follows one fan through three polls: untouched, just written by a rule, and reported back with
// the new speed.
TEST(Snapshot, KeySetAndJsonKinds) {
    BridgeHarness h;
    h.engine.privileged = false;
    h.onQueue([](SMCEngineBridge& b) {
        // The first rule has no speed on purpose: its JSON must carry no "rpm", while the summary
        // shows the default 2,500 RPM. The report has no fan 1, so its rule is summarized under
        // the made-up name "Fan 2", counted from one.
        b.customPresets()["Quiet"] = {
            {"0", FanRule{.mode = "Constant"}},
            {"1", FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 55.0, .maxTemp = 80.0}}};
        b.customPresets()["Empty"] = {};
    });

    const auto before = h.poll(leftFanReport(1200, "Auto"));
    EXPECT_EQ(kindsOf(before), kSnapshotKinds); // no fan written yet: no "last_hw_write"

    const std::string json = JsonValue(before).dump();
    // The raw strings need the "js" delimiter because a summary ends in a bracket followed by a
    // quote, which would close a plain raw string early. Searching the text, not the parsed
    // values, shows that 42.0 keeps its ".0" and that the members stand in this order.
    for (
        const char* part :
        {R"js("fans":[{"actual_rpm":1200,"computed_target_rpm":1200,"control_detail":"System Automatic",)js"
         R"js("health":"ok","index":0,"max_rpm":6000,"min_rpm":1200,"mode":"Auto","name":"Left Fan","target_rpm":1200}])js",
         R"js("sensors":[{"celsius":42.0,"fahrenheit":107.6,"group":"CPU","icon":"cpu","key":"TC_AVG",)js"
         R"js("name":"CPU Core (Average)","type":"sp78"},)js",
         R"js("history":[{"rpm":1200,"temp_c":42.0,"ts":1700000000.0}])js",
         R"js("custom_presets":[{"fans":{},"name":"Empty","summary":"System Automatic"},)js"
         R"js({"fans":{"0":{"mode":"Constant"},"1":{"max_temp":80.0,"min_temp":55.0,"mode":"Sensor",)js"
         R"js("sensor_key":"TC0P"}},"name":"Quiet","summary":"Left Fan: 2,500 RPM | )js"
         R"js(Fan 2: CPU Proximity (55°C - 80°C)"}])js",
         R"js("failsafe_temp_c":95.0,)js", R"js("fan_count":1,)js", R"js("hysteresis_c":2.0,)js",
         R"js("is_root":false,)js", R"js("smc_connected":true,)js", R"js("smc_status_code":0,)js",
         R"js("thermal_alert_temp_c":88.0,)js", R"js("topbar_fan":0,)js", R"js("is_fanless":false,)js",
         R"js("smoothing_alpha":0.35,)js"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin " << json;
    }

    // The write shows in "last_hw_write" at once; the reported values only from the next poll on.
    h.setRule(0, FanRule{.mode = "Constant", .rpm = 3000});
    const auto written = h.poll(leftFanReport(1200, "Auto"));
    auto withWrite = kSnapshotKinds;
    withWrite["last_hw_write"] = Kind::object;
    EXPECT_EQ(kindsOf(written), withWrite);
    // The entry is the engine's own reply with the index of the written fan added to it.
    JsonObject recorded = ScriptedEngineRunner::successReply({0, 3000});
    recorded["fan_index"] = 0;
    EXPECT_EQ(written.at("last_hw_write"), recorded);
    EXPECT_EQ(h.takeWrites().size(), 1u);
    // The report still gives the old target while the rule already wants 3000, so the two members
    // differ until the fan is read again.
    EXPECT_EQ(fanEntry(written).at("target_rpm"), 1200);
    EXPECT_EQ(fanEntry(written).at("computed_target_rpm"), 3000);

    // With 3000 and "Constant" reported back, the rule has nothing left to do: no second write
    // goes out, and the record of the last one stays in the snapshot.
    const auto next = h.poll(leftFanReport(3000, "Constant"));
    EXPECT_TRUE(h.takeWrites().empty());
    EXPECT_EQ(fanEntry(next).at("target_rpm"), 3000);
    EXPECT_EQ(next.at("last_hw_write"), written.at("last_hw_write"));
}

// The engine's reason for refusing every fan write reaches the dashboard, and only while there is one.
TEST(Snapshot, CarriesTheReasonFanWritesAreRefused) {
    BridgeHarness h;
    RawSMCResponse refusing = leftFanReport(1200, "Auto");
    refusing.fanWritesRefused = "the kernel's macsmc_hwmon driver allows fan control only with fan_control=1";
    const auto refused = h.poll(refusing);
    auto withReason = kSnapshotKinds;
    withReason["fan_writes_refused"] = Kind::string;
    EXPECT_EQ(kindsOf(refused), withReason);
    EXPECT_EQ(refused.at("fan_writes_refused"), *refusing.fanWritesRefused);

    // The same bridge polls a report without a reason, so a text remembered from the poll before
    // would show up as an extra key.
    EXPECT_EQ(kindsOf(h.poll(leftFanReport(1200, "Auto"))), kSnapshotKinds);
}

// The dashboard gets the snapshot as text written directly; it must read as the same object.
TEST(Snapshot, CompactTextIsTheJsonObject) {
    BridgeHarness h;
    // The names and keys hold a quote, a backslash, control characters and a letter outside ASCII,
    // each of which a JSON writer must escape or pass through correctly. The odd speed and
    // temperatures do the same for signs and exponents.
    h.onQueue([](SMCEngineBridge& b) {
        b.customPresets()["Quote \" and \\ and \n and \x01 and é"] = {
            {"0", FanRule{.mode = "Constant", .rpm = -5}},
            {"1", FanRule{.mode = "Auto"}},
            {"tab\tkey", FanRule{.mode = "Sensor", .sensorKey = "T\"X", .minTemp = 1e-7, .maxTemp = 1e300}}};
        b.customPresets()["Plain"] = {};
        b.fanOverrides()[0] = FanRule{.mode = "Constant", .rpm = 3000};
        // The sum is not exactly 0.3 but 0.30000000000000004, which needs all its 17 digits to
        // read back as the same double.
        b.settings().smoothingAlpha = 0.1 + 0.2;
        b.settings().failsafeTempC = 100.0;
    });
    RawSMCResponse report = leftFanReport(1200, "Auto");
    // Beyond 2^53, where doubles no longer hold every whole number, so a detour through an integer
    // or too few digits would show.
    report.sensors[0].celsius = 123456789012345680.0;
    report.hwModel = "Mac\u00e9";
    h.engine.reports = {report};
    StateSnapshot snapshot = h.onQueue([](SMCEngineBridge& b) { return b.pollNowSync(); });
    // Set directly in the finished snapshot, as the aim is how the value is written, not how it is
    // found.
    snapshot.fans.at(0).health = FanHealth::foreign;
    // Doubles across the range where the layout changes between plain and exponent notation.
    for (double value :
         {0.0, -0.0, 1.0, -2.5, 1e-5, 0.0001, 0.00012345, 123456789012345.0, 1234567890123456.0, 1e15, 1e16,
          5e-324, 1.7976931348623157e308, 1700000000.0, 0.1 + 0.2, 107.6}) {
        // The time takes the value and the temperature its negative, so every number is tried with
        // both signs.
        snapshot.history.push_back({value, -value, 7});
    }
    // And a sweep across every decade the two layouts share, with the doubles beside each border.
    for (double decade = 1e-6; decade < 1e17; decade *= 10) {
        // The neighbouring doubles on both sides of each power of ten need the most digits and sit
        // where the layout may switch; a writer that rounds would turn them into the power itself.
        for (double value : {decade, std::nextafter(decade, 0.0), std::nextafter(decade, 1e300), decade * 5.29,
                             decade * 1.000000000000001, decade / 3})
            snapshot.history.push_back({value, -value, 7});
    }
    const std::string text = snapshot.toCompactJson();
    const JsonValue parsed = JsonValue::parse(text);
    // Every double reads back as itself, laid out as the generic writer lays it out.
    JsonValue history = JsonValue::array();
    for (const HistorySample& sample : snapshot.history)
        history.push_back(JsonObject{{"ts", sample.timestamp}, {"temp_c", sample.tempC}, {"rpm", sample.rpm}});
    EXPECT_EQ(parsed.at("history"), history);
    // The comparison above treats 0.0 and -0.0 as equal, so the sign has to be checked on its own.
    for (std::size_t i = 0; i < snapshot.history.size(); ++i)
        EXPECT_EQ(std::signbit(parsed.at("history")[i].at("temp_c").get<double>()),
                  std::signbit(snapshot.history[i].tempC));
    // Here the layout must match character for character. The comma at the end makes sure that the
    // array closes where expected.
    EXPECT_NE(text.find("\"history\":" + history.dump() + ","), std::string::npos);
    EXPECT_EQ(parsed.at("hw_model"), "Mac\u00e9");
    EXPECT_EQ(parsed.at("sensors")[0].at("celsius").get<double>(), 123456789012345680.0);
    EXPECT_EQ(parsed.at("fans")[0].at("health"), "foreign");
}

// Each text is written afresh, whatever the history held in the texts written before it: moved on by
// a sample, changed in place, signed zeros for zeros, out of order, repeated, emptied.
TEST(Snapshot, CompactTextFollowsTheHistoryFromOneTextToTheNext) {
    BridgeHarness h;
    h.engine.reports = {leftFanReport(1200, "Auto")};
    StateSnapshot snapshot = h.onQueue([](SMCEngineBridge& b) { return b.pollNowSync(); });
    // The second list drops the oldest sample and adds one, as a running history does. The third
    // differs from it only in the sign of a zero and in 55.8 becoming 55.9, at unchanged times, so
    // neither the times nor a plain comparison of numbers would reveal the change.
    const std::vector<std::vector<HistorySample>> histories = {
        {{1700000000.0, 55.5, 1200}, {1700000001.5, 55.6, 1210}, {1700000003.0, 0.0, 0}},
        {{1700000001.5, 55.6, 1210}, {1700000003.0, 0.0, 0}, {1700000004.5, 55.8, 1230}},
        {{1700000001.5, 55.6, 1210}, {1700000003.0, -0.0, 0}, {1700000004.5, 55.9, 1230}},
        {{1700000004.5, 55.9, 1230}, {1700000004.5, 55.9, 1230}, {1700000001.5, 55.6, 1210}},
        {},
        {{1700000001.5, 55.6, 1210}},
    };
    for (const auto& history : histories) {
        // The same snapshot object is used for each list; a fresh one could not show text carried
        // over from the list before.
        snapshot.history = history;
        JsonValue expected = JsonValue::array();
        for (const HistorySample& sample : history)
            expected.push_back(JsonObject{{"ts", sample.timestamp}, {"temp_c", sample.tempC}, {"rpm", sample.rpm}});
        EXPECT_NE(snapshot.toCompactJson().find("\"history\":" + expected.dump() + ","), std::string::npos)
            << history.size() << " samples";
    }
}

// The values shown are those in the settings, even where they are out of the range in use or name
// a preset that does not exist, such as "Gone Preset" here.
TEST(Snapshot, SettingsAreCopiedUnchanged) {
    BridgeHarness h;
    h.changeSettings([](VentrixSettings& s) {
        s.theme = "light";
        s.activePreset = "Custom";
        s.useFahrenheit = true;
        s.topbarFan = 7;
        s.topbarTwoLine = false;
        s.failsafeTempC = 91.25;
        s.hysteresisC = 0.0;
        s.smoothingAlpha = 0.05; // used as 0.1, shown as set
        s.thermalAlertTempC = 80.5;
        s.presetAlertsEnabled = true;
        s.suppressMoveToApplicationsPrompt = true;
        s.presetOnBattery = "Quiet";
        s.presetOnAc = "Gone Preset";
    });
    const auto snapshot = h.poll(leftFanReport(1200, "Auto"));
    EXPECT_EQ(snapshot.at("theme"), "light");
    EXPECT_EQ(snapshot.at("active_preset"), "Custom");
    EXPECT_EQ(snapshot.at("use_fahrenheit"), true);
    EXPECT_EQ(snapshot.at("topbar_fan"), 7);
    EXPECT_EQ(snapshot.at("topbar_two_line"), false);
    EXPECT_EQ(snapshot.at("failsafe_temp_c"), 91.25);
    // Compared as text because a whole-number 0 would equal 0.0; the member has to stay a double.
    EXPECT_EQ(snapshot.at("hysteresis_c").dump(), "0.0");
    EXPECT_EQ(snapshot.at("smoothing_alpha"), 0.05);
    EXPECT_EQ(snapshot.at("thermal_alert_temp_c"), 80.5);
    EXPECT_EQ(snapshot.at("preset_alerts_enabled"), true);
    // This setting is no part of what the dashboard receives, so setting it must not add a key.
    EXPECT_EQ(snapshot.count("suppress_move_prompt"), 0u);
    EXPECT_EQ(snapshot.at("preset_on_battery"), "Quiet");
    EXPECT_EQ(snapshot.at("preset_on_ac"), "Gone Preset");
}

// Polls share one preset list while nothing it shows changes; a renamed fan or sensor, a changed
// control sensor or preset is shown at the next poll.
TEST(Snapshot, PresetListIsSharedUntilThePresetsOrTheNamesTheyShowChange) {
    BridgeHarness h;
    h.onQueue([](SMCEngineBridge& b) {
        // The sensor rule names no sensor of its own, so its summary shows the name of the control
        // sensor. That makes the list depend on a setting as well as on the presets and the
        // report.
        b.customPresets()["Quiet"] = {{"0", FanRule{.mode = "Constant", .rpm = 2000}},
                                      {"1", FanRule{.mode = "Sensor", .minTemp = 50.0, .maxTemp = 70.0}}};
    });
    const auto listed = [&] { return h.bridge.latestSnapshot()->customPresets; };
    RawSMCResponse report = leftFanReport(1200, "Auto");
    h.poll(report);
    // Kept for the comparison after the next poll, which asks for the same shared list and not
    // merely for one with equal text.
    const auto first = listed();
    EXPECT_EQ(first->at(0).summary, "Left Fan: 2,000 RPM | Fan 2: CPU Core (Average) (50°C - 70°C)");
    // Only readings change here. The summaries show names, speeds and temperature limits of the
    // rules, not readings, so there is no reason to build the list again.
    report.sensors[0].celsius = 55.0;
    report.fans[0].actualRpm = 1300;
    h.poll(report);
    EXPECT_EQ(listed(), first) << "new readings, same list";

    report.fans[0].name = "Main Fan";
    h.poll(report);
    EXPECT_EQ(listed()->at(0).summary, "Main Fan: 2,000 RPM | Fan 2: CPU Core (Average) (50°C - 70°C)");
    report.sensors[0].name = "CPU Cores";
    h.poll(report);
    EXPECT_EQ(listed()->at(0).summary, "Main Fan: 2,000 RPM | Fan 2: CPU Cores (50°C - 70°C)");
    // No preset and no name changes in this step, only the sensor that the second rule falls back
    // on.
    h.changeSettings([](VentrixSettings& s) { s.controlSensor = "TC0P"; });
    h.poll(report);
    EXPECT_EQ(listed()->at(0).summary, "Main Fan: 2,000 RPM | Fan 2: CPU Proximity (50°C - 70°C)");
    // Changes a rule inside an existing preset and adds another preset in one go. The list is
    // ordered by name, so "Calm" takes the first place and "Quiet" moves to the second.
    h.onQueue([](SMCEngineBridge& b) {
        b.customPresets()["Quiet"]["0"].rpm = 3000;
        b.customPresets()["Calm"] = {};
    });
    h.poll(report);
    ASSERT_EQ(listed()->size(), 2u);
    EXPECT_EQ(listed()->at(0).name, "Calm");
    EXPECT_EQ(listed()->at(1).summary, "Main Fan: 3,000 RPM | Fan 2: CPU Proximity (50°C - 70°C)");
}

} // namespace
