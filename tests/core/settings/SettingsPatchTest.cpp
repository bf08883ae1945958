/*
 * Checks how a JSON patch changes the settings and the fan rules in force. Each test parses a
 * patch and hands it to applySettingsPatchTo, which edits the VentrixSettings and FanOverrides it
 * is given in place. Numbers out of range are pulled to the nearest limit, while values of the
 * wrong kind leave the field as it was. Several tests apply a second patch to the same settings,
 * so their later expectations build on the earlier ones.
 */
#include "settings/SettingsPatch.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsPatch, StoresRecognisedValuesWithinTheirLimits) {
    struct Case {
        const char* patch;
        // A pointer to member lets one table cover different fields, but only those of type
        // double.
        double VentrixSettings::*field;
        double expected;
    } cases[] = {
        {R"({"failsafe_temp_c": 120})", &VentrixSettings::failsafeTempC, 105.0},
        {R"({"failsafe_temp_c": 50})", &VentrixSettings::failsafeTempC, 75.0},
        {R"({"failsafe_temp_c": 90.5})", &VentrixSettings::failsafeTempC, 90.5},
        {R"({"hysteresis_c": -1})", &VentrixSettings::hysteresisC, 0.0},
        {R"({"hysteresis_c": 9})", &VentrixSettings::hysteresisC, 8.0},
        {R"({"smoothing_alpha": 0})", &VentrixSettings::smoothingAlpha, 0.1},
        {R"({"smoothing_alpha": 2})", &VentrixSettings::smoothingAlpha, 1.0},
        {R"({"thermal_alert_temp_c": 101})", &VentrixSettings::thermalAlertTempC, 100.0},
        {R"({"thermal_alert_temp_c": 59})", &VentrixSettings::thermalAlertTempC, 60.0},
        {R"({"failsafe_temp_c": "100"})", &VentrixSettings::failsafeTempC, 95.0}, // a string: ignored
        {R"({"failsafe_temp_c": null})", &VentrixSettings::failsafeTempC, 95.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        // Fresh settings for each case, so an ignored patch shows up as the default, 95.0 for the
        // failsafe temperature.
        VentrixSettings settings;
        FanOverrides overrides;
        applySettingsPatchTo(JsonValue::parse(c.patch), settings, overrides);
        EXPECT_EQ(settings.*c.field, c.expected);
    }
}

TEST(SettingsPatch, IgnoresWrongKindsAndKeysThatAreNotPatchable) {
    VentrixSettings settings;
    FanOverrides overrides;
    // active_preset and suppress_move_prompt carry values of the right kind and are ignored
    // because a patch may not set them. The other four keys can be patched, as the next patch
    // shows for each, but have the wrong kind here: 1.5 is not whole and 1 is not a boolean.
    applySettingsPatchTo(JsonValue::parse(R"({"failsafe_enabled": "false", "topbar_fan": 1.5,
        "active_preset": "Full Blast", "suppress_move_prompt": true, "use_fahrenheit": 1, "theme": 3})"),
                         settings, overrides);
    EXPECT_EQ(settings, VentrixSettings{});

    applySettingsPatchTo(
        JsonValue::parse(R"({"topbar_fan": 2.0, "failsafe_enabled": false, "theme": "midnight",
        "use_fahrenheit": true, "global_hotkeys_enabled": true})"),
        settings, overrides);
    // 2.0 counts as a whole number and is stored as 2, unlike 1.5 above.
    EXPECT_EQ(settings.topbarFan, 2);
    EXPECT_FALSE(settings.failsafeEnabled);
    EXPECT_EQ(settings.theme, "midnight");
    EXPECT_TRUE(settings.useFahrenheit);
    EXPECT_TRUE(settings.globalHotkeysEnabled);
}

TEST(SettingsPatch, PowerPresetsAreStoredAsNamedEvenWhenNoSuchPresetExists) {
    VentrixSettings settings;
    FanOverrides overrides;
    // The two keys are judged separately: the 5 is dropped without stopping the name beside it
    // from being stored.
    applySettingsPatchTo(JsonValue::parse(R"({"preset_on_battery": "Not Saved Yet", "preset_on_ac": 5})"),
                         settings, overrides);
    EXPECT_EQ(settings.presetOnBattery, "Not Saved Yet");
    EXPECT_EQ(settings.presetOnAc, ""); // not a string: ignored
    // An empty string is a valid value and clears the name, whereas a value of the wrong kind
    // would have kept it.
    applySettingsPatchTo(JsonValue::parse(R"({"preset_on_battery": "", "preset_on_ac": "Full Blast"})"),
                         settings, overrides);
    EXPECT_EQ(settings.presetOnBattery, "");
    EXPECT_EQ(settings.presetOnAc, "Full Blast");
}

// The whole list at once, as the dashboard sends it; anything but an array of keys is ignored.
TEST(SettingsPatch, HiddenSensorsAreReplacedByAListOfKeys) {
    VentrixSettings settings;
    FanOverrides overrides;
    const std::vector<std::string> hidden = {"TC0P", "hwmon/nvme/S4EWNF0M123456A/Composite"};
    applySettingsPatchTo(
        JsonValue::parse(R"({"hidden_sensors": ["TC0P", "hwmon/nvme/S4EWNF0M123456A/Composite"]})"), settings,
        overrides);
    EXPECT_EQ(settings.hiddenSensors, hidden);
    // One entry that is not a string rejects the whole list. Storing just "TC0P" from the second
    // patch would silently unhide the other sensor.
    for (const char* ignored : {R"({"hidden_sensors": "TC0P"})", R"({"hidden_sensors": ["TC0P", null]})"}) {
        applySettingsPatchTo(JsonValue::parse(ignored), settings, overrides);
        EXPECT_EQ(settings.hiddenSensors, hidden) << ignored;
    }
    // An empty array is a valid list, and the way to unhide everything.
    applySettingsPatchTo(JsonValue::parse(R"({"hidden_sensors": []})"), settings, overrides);
    EXPECT_TRUE(settings.hiddenSensors.empty());
}

// A curve on a list of sensors keeps its list: the user picked those sensors for that fan.
TEST(SettingsPatch, NewControlSensorRetargetsOnlyRunningSingleSensorCurves) {
    VentrixSettings settings;
    // It has the same mode and sensorKey as fan 0's rule, so the list in sensorKeys is what must
    // exempt it from the change.
    const FanRule several{.mode = "Sensor", .sensorKey = "TC_AVG", .sensorKeys = {{"TC_AVG", "TG0P"}}};
    FanOverrides overrides{
        {0, FanRule{.mode = "Sensor", .sensorKey = "TC_AVG", .minTemp = 55.0, .maxTemp = 80.0}},
        {1, FanRule{.mode = "Constant", .rpm = 3000}},
        {2, several},
    };
    applySettingsPatchTo(JsonValue::parse(R"({"control_sensor": "TC0P"})"), settings, overrides);
    EXPECT_EQ(settings.controlSensor, "TC0P");
    EXPECT_EQ(overrides[2], several);
    // Only the sensor changes; the curve keeps its own span of 55 to 80.
    EXPECT_EQ(overrides[0],
              (FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 55.0, .maxTemp = 80.0}));
    EXPECT_EQ(overrides[1], (FanRule{.mode = "Constant", .rpm = 3000}));
}

} // namespace
