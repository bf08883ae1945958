/*
 * Converts the settings record to and from a JSON object. A single visitor walks the pairs of file
 * key and member: writing stores each member under its key, while reading looks the key up and
 * lets the assign overload for the member's type check the JSON kind. Reading starts from a
 * default-constructed record, so a key that is absent or null leaves the default standing, and one
 * mismatch discards the whole record.
 */
#include "settings/VentrixSettings.h"

#include "support/JsonInt64.h"

namespace {

// The one list of file keys, shared by encoding and decoding so the two cannot drift apart.
template <class Settings, class Visit> void forEachField(Settings& s, Visit&& visit) {
    visit("theme", s.theme);
    visit("active_preset", s.activePreset);
    visit("use_fahrenheit", s.useFahrenheit);
    visit("topbar_sensor", s.topbarSensor);
    visit("control_sensor", s.controlSensor);
    visit("topbar_fan", s.topbarFan);
    visit("show_menubar", s.showMenubar);
    visit("topbar_show_icon", s.topbarShowIcon);
    visit("topbar_show_rpm", s.topbarShowRpm);
    visit("topbar_show_temp", s.topbarShowTemp);
    visit("topbar_monochrome", s.topbarMonochrome);
    visit("topbar_two_line", s.topbarTwoLine);
    visit("topbar_hover_spin", s.topbarHoverSpin);
    visit("failsafe_enabled", s.failsafeEnabled);
    visit("failsafe_temp_c", s.failsafeTempC);
    visit("hysteresis_c", s.hysteresisC);
    visit("smoothing_alpha", s.smoothingAlpha);
    visit("sleep_wake_restore", s.sleepWakeRestore);
    visit("launch_at_login", s.launchAtLogin);
    visit("start_minimized", s.startMinimized);
    visit("global_hotkeys_enabled", s.globalHotkeysEnabled);
    visit("thermal_alerts_enabled", s.thermalAlertsEnabled);
    visit("thermal_alert_temp_c", s.thermalAlertTempC);
    visit("preset_alerts_enabled", s.presetAlertsEnabled);
    visit("fan_health_alerts_enabled", s.fanHealthAlertsEnabled);
    visit("suppress_move_prompt", s.suppressMoveToApplicationsPrompt);
    visit("preset_on_battery", s.presetOnBattery);
    visit("preset_on_ac", s.presetOnAc);
}

// The overloads of assign test the kind first, because get throws on a mismatch, and leave the
// field as it was when they return false.
bool assign(const nlohmann::json& value, std::string& field) {
    if (!value.is_string())
        return false;
    field = value.get<std::string>();
    return true;
}

bool assign(const nlohmann::json& value, bool& field) {
    if (!value.is_boolean())
        return false;
    field = value.get<bool>();
    return true;
}

// Goes through jsonInt64, so 2.0 is accepted as 2, while 2.5 or a value beyond the signed 64-bit
// range is refused.
bool assign(const nlohmann::json& value, std::int64_t& field) {
    auto n = jsonInt64(value);
    if (!n)
        return false;
    field = *n;
    return true;
}

// Takes whole numbers too, so a limit written as 95 reads as 95.0.
bool assign(const nlohmann::json& value, double& field) {
    if (!value.is_number())
        return false;
    field = value.get<double>();
    return true;
}

} // namespace

nlohmann::json VentrixSettings::toJson() const {
    auto object = nlohmann::json::object();
    forEachField(*this, [&](const char* key, const auto& field) { object[key] = field; });
    return object;
}

std::optional<VentrixSettings> VentrixSettings::fromJson(const nlohmann::json& object) {
    if (!object.is_object())
        return std::nullopt;
    VentrixSettings settings;
    bool ok = true;
    forEachField(settings, [&](const char* key, auto& field) {
        auto it = object.find(key);
        // Once ok is false the remaining keys are skipped; otherwise a later successful assign
        // would overwrite the failure.
        if (ok && it != object.end() && !it->is_null())
            ok = assign(*it, field);
    });
    if (!ok)
        return std::nullopt;
    return settings;
}
