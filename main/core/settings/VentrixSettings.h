#pragma once

#include "settings/PresetName.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// How one settings member is named and changed.
struct SettingsField {
    // Keys of the original file format decode all or nothing; keys added since fall back alone,
    // so one mistyped hand edit of a newer key cannot reset the failsafe and everything else.
    enum class Origin { original, added };

    const char* key;
    Origin origin = Origin::original;
    // Whether the dashboard sees it in the snapshot and may change it.
    bool shown = true;
    bool changeable = true;
    // A number the dashboard changes is held within these.
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
};

// The user's whole configuration. Values read from disk are kept as they are: the ranges
// apply only to changes made through the dashboard.
struct VentrixSettings {
    std::string theme = "graphite";
    std::string activePreset = kAutomaticPreset;
    bool useFahrenheit = false;
    std::string topbarSensor{};
    std::string controlSensor{};
    std::int64_t topbarFan = 0;
    bool showMenubar = true;
    bool topbarShowIcon = true;
    bool topbarShowRpm = true;
    bool topbarShowTemp = true;
    bool topbarMonochrome = false;
    bool topbarTwoLine = true;
    bool topbarHoverSpin = false;
    bool failsafeEnabled = true;
    double failsafeTempC = 95.0;
    double hysteresisC = 2.0;
    double smoothingAlpha = 0.35;
    bool sleepWakeRestore = true;
    bool launchAtLogin = false;
    bool startMinimized = false;
    bool globalHotkeysEnabled = false;
    bool thermalAlertsEnabled = true;
    double thermalAlertTempC = 88.0;
    bool presetAlertsEnabled = false;
    bool fanHealthAlertsEnabled = true;
    bool suppressMoveToApplicationsPrompt = false;
    // The presets to switch to when the machine moves onto battery or the charger; empty: none.
    std::string presetOnBattery{};
    std::string presetOnAc{};
    // Sensors left out of the dashboard's list and the top-bar choices; curves naming them still run.
    std::vector<std::string> hiddenSensors{};

    bool operator==(const VentrixSettings&) const = default;

    // Calls `visit(field, member)` for every member, in the file's order: the one list of keys
    // that the file, the dashboard's changes and the snapshot all read.
    template <class Settings, class Visit> static void forEachField(Settings& settings, Visit&& visit);

    // All 29 members under their file keys.
    nlohmann::json toJson() const;

    // Absent or null members keep their defaults and unknown members are ignored. One member of
    // the original format of the wrong kind rejects the whole object; a member added since
    // (fan health alerts, power-source presets, hidden sensors) of the wrong kind keeps its default alone,
    // which `keysFellBack` reports.
    static std::optional<VentrixSettings> fromJson(const nlohmann::json& object,
                                                   bool* keysFellBack = nullptr);
};

template <class Settings, class Visit> void VentrixSettings::forEachField(Settings& s, Visit&& visit) {
    using Origin = SettingsField::Origin;
    visit(SettingsField{"theme"}, s.theme);
    visit(SettingsField{"active_preset", Origin::original, true, false}, s.activePreset);
    visit(SettingsField{"use_fahrenheit"}, s.useFahrenheit);
    visit(SettingsField{"topbar_sensor"}, s.topbarSensor);
    // Changed by its own rule: a new control sensor re-targets the curves in force.
    visit(SettingsField{"control_sensor", Origin::original, true, false}, s.controlSensor);
    visit(SettingsField{"topbar_fan"}, s.topbarFan);
    visit(SettingsField{"show_menubar"}, s.showMenubar);
    visit(SettingsField{"topbar_show_icon"}, s.topbarShowIcon);
    visit(SettingsField{"topbar_show_rpm"}, s.topbarShowRpm);
    visit(SettingsField{"topbar_show_temp"}, s.topbarShowTemp);
    visit(SettingsField{"topbar_monochrome"}, s.topbarMonochrome);
    visit(SettingsField{"topbar_two_line"}, s.topbarTwoLine);
    visit(SettingsField{"topbar_hover_spin"}, s.topbarHoverSpin);
    visit(SettingsField{"failsafe_enabled"}, s.failsafeEnabled);
    visit(SettingsField{"failsafe_temp_c", Origin::original, true, true, 75.0, 105.0}, s.failsafeTempC);
    visit(SettingsField{"hysteresis_c", Origin::original, true, true, 0.0, 8.0}, s.hysteresisC);
    visit(SettingsField{"smoothing_alpha", Origin::original, true, true, 0.1, 1.0}, s.smoothingAlpha);
    visit(SettingsField{"sleep_wake_restore"}, s.sleepWakeRestore);
    visit(SettingsField{"launch_at_login"}, s.launchAtLogin);
    visit(SettingsField{"start_minimized"}, s.startMinimized);
    visit(SettingsField{"global_hotkeys_enabled"}, s.globalHotkeysEnabled);
    visit(SettingsField{"thermal_alerts_enabled"}, s.thermalAlertsEnabled);
    visit(SettingsField{"thermal_alert_temp_c", Origin::original, true, true, 60.0, 100.0}, s.thermalAlertTempC);
    visit(SettingsField{"preset_alerts_enabled"}, s.presetAlertsEnabled);
    visit(SettingsField{"fan_health_alerts_enabled", Origin::added}, s.fanHealthAlertsEnabled);
    visit(SettingsField{"suppress_move_prompt", Origin::original, false, false}, s.suppressMoveToApplicationsPrompt);
    // Stored as given: a name that is not a preset is ignored when the power source changes.
    visit(SettingsField{"preset_on_battery", Origin::added}, s.presetOnBattery);
    visit(SettingsField{"preset_on_ac", Origin::added}, s.presetOnAc);
    // Keys as given: a sensor not reported now may come back (a drive plugged in again).
    visit(SettingsField{"hidden_sensors", Origin::added}, s.hiddenSensors);
}

