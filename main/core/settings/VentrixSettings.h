#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The user's whole configuration. Values read from disk are kept as they are: the ranges
// apply only to changes made through the dashboard.
struct VentrixSettings {
    std::string theme = "graphite";
    std::string activePreset = "Automatic";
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

    bool operator==(const VentrixSettings&) const = default;

    // All 28 members under their file keys.
    nlohmann::json toJson() const;

    // Absent or null members keep their defaults and unknown members are ignored. One member of
    // the original format of the wrong kind rejects the whole object; a member added since
    // (fan health alerts, power-source presets) of the wrong kind keeps its default alone, which
    // `keysFellBack` reports.
    static std::optional<VentrixSettings> fromJson(const nlohmann::json& object,
                                                   bool* keysFellBack = nullptr);
};
