#include "settings/VentrixSettings.h"

#include "support/JsonInt64.h"

namespace {

// Keys of the original file format decode all or nothing; keys added since fall back alone, so
// one mistyped hand edit of a newer key cannot reset the failsafe and everything else with it.
enum class KeyOrigin { original, added };

// The one list of file keys, shared by encoding and decoding so the two cannot drift apart.
template <class Settings, class Visit> void forEachField(Settings& s, Visit&& visit) {
    visit("theme", s.theme, KeyOrigin::original);
    visit("active_preset", s.activePreset, KeyOrigin::original);
    visit("use_fahrenheit", s.useFahrenheit, KeyOrigin::original);
    visit("topbar_sensor", s.topbarSensor, KeyOrigin::original);
    visit("control_sensor", s.controlSensor, KeyOrigin::original);
    visit("topbar_fan", s.topbarFan, KeyOrigin::original);
    visit("show_menubar", s.showMenubar, KeyOrigin::original);
    visit("topbar_show_icon", s.topbarShowIcon, KeyOrigin::original);
    visit("topbar_show_rpm", s.topbarShowRpm, KeyOrigin::original);
    visit("topbar_show_temp", s.topbarShowTemp, KeyOrigin::original);
    visit("topbar_monochrome", s.topbarMonochrome, KeyOrigin::original);
    visit("topbar_two_line", s.topbarTwoLine, KeyOrigin::original);
    visit("topbar_hover_spin", s.topbarHoverSpin, KeyOrigin::original);
    visit("failsafe_enabled", s.failsafeEnabled, KeyOrigin::original);
    visit("failsafe_temp_c", s.failsafeTempC, KeyOrigin::original);
    visit("hysteresis_c", s.hysteresisC, KeyOrigin::original);
    visit("smoothing_alpha", s.smoothingAlpha, KeyOrigin::original);
    visit("sleep_wake_restore", s.sleepWakeRestore, KeyOrigin::original);
    visit("launch_at_login", s.launchAtLogin, KeyOrigin::original);
    visit("start_minimized", s.startMinimized, KeyOrigin::original);
    visit("global_hotkeys_enabled", s.globalHotkeysEnabled, KeyOrigin::original);
    visit("thermal_alerts_enabled", s.thermalAlertsEnabled, KeyOrigin::original);
    visit("thermal_alert_temp_c", s.thermalAlertTempC, KeyOrigin::original);
    visit("preset_alerts_enabled", s.presetAlertsEnabled, KeyOrigin::original);
    visit("fan_health_alerts_enabled", s.fanHealthAlertsEnabled, KeyOrigin::added);
    visit("suppress_move_prompt", s.suppressMoveToApplicationsPrompt, KeyOrigin::original);
    visit("preset_on_battery", s.presetOnBattery, KeyOrigin::added);
    visit("preset_on_ac", s.presetOnAc, KeyOrigin::added);
}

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

bool assign(const nlohmann::json& value, std::int64_t& field) {
    auto n = jsonInt64(value);
    if (!n)
        return false;
    field = *n;
    return true;
}

bool assign(const nlohmann::json& value, double& field) {
    if (!value.is_number())
        return false;
    field = value.get<double>();
    return true;
}

} // namespace

nlohmann::json VentrixSettings::toJson() const {
    auto object = nlohmann::json::object();
    forEachField(*this, [&](const char* key, const auto& field, KeyOrigin) { object[key] = field; });
    return object;
}

std::optional<VentrixSettings> VentrixSettings::fromJson(const nlohmann::json& object, bool* keysFellBack) {
    if (!object.is_object())
        return std::nullopt;
    VentrixSettings settings;
    bool ok = true;
    bool fellBack = false;
    forEachField(settings, [&](const char* key, auto& field, KeyOrigin origin) {
        auto it = object.find(key);
        if (!ok || it == object.end() || it->is_null() || assign(*it, field))
            return;
        if (origin == KeyOrigin::original)
            ok = false;
        else
            fellBack = true;
    });
    if (keysFellBack != nullptr)
        *keysFellBack = ok && fellBack;
    if (!ok)
        return std::nullopt;
    return settings;
}
