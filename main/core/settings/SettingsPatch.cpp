/*
 * Merges a partial settings object into the live settings, in place. The small setters write
 * through a reference only when the member reader yields a value, so a missing or mistyped key
 * leaves its field as it was and does not stop the keys after it. Nothing is saved to disk here;
 * that is left to the caller.
 */
#include "settings/SettingsPatch.h"

#include "support/JsonMember.h"

#include <algorithm>

namespace {

void setString(const JsonValue& patch, const char* key, std::string& field) {
    if (auto value = stringMember(patch, key))
        field = *value;
}

void setBool(const JsonValue& patch, const char* key, bool& field) {
    if (auto value = boolMember(patch, key))
        field = *value;
}

// Out-of-range numbers are pulled to the nearest limit rather than refused: for failsafe_temp_c,
// 120 is stored as 105 and 50 as 75. Low must not exceed high, or low would win for every value.
void setLimited(const JsonValue& patch, const char* key, double low, double high, double& field) {
    if (auto value = numberMember(patch, key))
        field = std::max(std::min(*value, high), low);
}

} // namespace

void applySettingsPatchTo(const JsonValue& patch, VentrixSettings& s, FanOverrides& fanOverrides) {
    // Anything but an object leaves both the settings and the overrides untouched.
    if (!patch.is_object())
        return;
    setString(patch, "theme", s.theme);
    setBool(patch, "use_fahrenheit", s.useFahrenheit);
    setString(patch, "topbar_sensor", s.topbarSensor);
    if (auto fan = integerMember(patch, "topbar_fan"))
        s.topbarFan = *fan;
    setBool(patch, "show_menubar", s.showMenubar);
    setBool(patch, "topbar_show_icon", s.topbarShowIcon);
    setBool(patch, "topbar_show_rpm", s.topbarShowRpm);
    setBool(patch, "topbar_show_temp", s.topbarShowTemp);
    setBool(patch, "topbar_monochrome", s.topbarMonochrome);
    setBool(patch, "topbar_two_line", s.topbarTwoLine);
    setBool(patch, "topbar_hover_spin", s.topbarHoverSpin);
    setBool(patch, "failsafe_enabled", s.failsafeEnabled);
    // These limits apply only to values arriving in a patch; fields the patch does not name are
    // not checked again.
    setLimited(patch, "failsafe_temp_c", 75.0, 105.0, s.failsafeTempC);
    setLimited(patch, "hysteresis_c", 0.0, 8.0, s.hysteresisC);
    setLimited(patch, "smoothing_alpha", 0.1, 1.0, s.smoothingAlpha);
    setBool(patch, "sleep_wake_restore", s.sleepWakeRestore);
    setBool(patch, "launch_at_login", s.launchAtLogin);
    setBool(patch, "start_minimized", s.startMinimized);
    setBool(patch, "global_hotkeys_enabled", s.globalHotkeysEnabled);
    setBool(patch, "thermal_alerts_enabled", s.thermalAlertsEnabled);
    setLimited(patch, "thermal_alert_temp_c", 60.0, 100.0, s.thermalAlertTempC);
    setBool(patch, "preset_alerts_enabled", s.presetAlertsEnabled);
    // Stored as given: a name that is not a preset is ignored when the power source changes.
    setString(patch, "preset_on_battery", s.presetOnBattery);
    setString(patch, "preset_on_ac", s.presetOnAc);
    setBool(patch, "fan_health_alerts_enabled", s.fanHealthAlertsEnabled);
    // Handled apart from the other strings because the sensor is also stored inside each "Sensor"
    // rule. Without the loop those rules would keep following the old key, as a rule's own key
    // takes precedence over the control sensor in summaries. Rules in other modes keep the key
    // they carry.
    if (auto sensor = stringMember(patch, "control_sensor")) {
        s.controlSensor = *sensor;
        for (auto& [index, rule] : fanOverrides)
            if (rule.mode == "Sensor")
                rule.sensorKey = *sensor;
    }
}
