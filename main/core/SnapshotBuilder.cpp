#include "SnapshotBuilder.h"

namespace {

JsonValue fanEntry(const RawSMCFan& fan, const FanControlEntry& control) {
    return JsonObject{
        {"index", fan.index},
        {"name", fan.name},
        {"actual_rpm", fan.actualRpm},
        {"min_rpm", fan.minRpm},
        {"max_rpm", fan.maxRpm},
        {"target_rpm", fan.targetRpm},
        {"computed_target_rpm", control.computedTargetRpm},
        {"mode", control.mode},
        {"control_detail", control.controlDetail},
    };
}

JsonValue sensorEntry(const RawSMCSensor& sensor) {
    return JsonObject{
        {"key", sensor.key},
        {"name", sensor.name},
        {"group", sensor.group},
        {"icon", sensor.icon},
        {"type", sensor.type},
        {"celsius", sensor.celsius},
        {"fahrenheit", sensor.fahrenheit},
    };
}

JsonValue presetEntry(const std::string& name, const Preset& rules, const SnapshotInputs& in) {
    JsonObject fans;
    for (const auto& [key, rule] : rules)
        fans[key] = rule.toJson();
    return JsonObject{
        {"name", name},
        {"summary", describePresetSummary(rules, in.sensorsByKey, in.fansByIdx, in.settings.controlSensor)},
        {"fans", fans},
    };
}

} // namespace

JsonObject buildStateSnapshot(const SnapshotInputs& in) {
    const RawSMCResponse& report = in.report;
    const VentrixSettings& s = in.settings;

    JsonValue fans = JsonValue::array();
    for (size_t i = 0; i < report.fans.size() && i < in.fanEntries.size(); ++i)
        fans.push_back(fanEntry(report.fans[i], in.fanEntries[i]));
    JsonValue sensors = JsonValue::array();
    for (const RawSMCSensor& sensor : report.sensors)
        sensors.push_back(sensorEntry(sensor));
    JsonValue history = JsonValue::array();
    for (const HistorySample& sample : in.history)
        history.push_back(
            JsonObject{{"ts", sample.timestamp}, {"temp_c", sample.tempC}, {"rpm", sample.rpm}});
    JsonValue presets = JsonValue::array();
    for (const std::string& name : customPresetOrder(in.customPresets))
        presets.push_back(presetEntry(name, in.customPresets.at(name), in));

    JsonObject snapshot{
        {"smc_connected", report.smcConnected},
        {"smc_status_code", report.smcStatusCode},
        {"is_root", in.isRoot},
        {"hw_model", report.hwModel},
        {"fan_count", report.fanCount},
        {"is_fanless", report.fanCount == 0},
        {"fans", fans},
        {"sensors", sensors},
        {"history", history},
        {"custom_presets", presets},
        {"active_preset", s.activePreset},
        {"failsafe_engaged", in.failsafeEngaged},
        {"theme", s.theme},
        {"use_fahrenheit", s.useFahrenheit},
        {"topbar_sensor", s.topbarSensor},
        {"control_sensor", s.controlSensor},
        {"topbar_fan", s.topbarFan},
        {"show_menubar", s.showMenubar},
        {"topbar_show_icon", s.topbarShowIcon},
        {"topbar_show_rpm", s.topbarShowRpm},
        {"topbar_show_temp", s.topbarShowTemp},
        {"topbar_monochrome", s.topbarMonochrome},
        {"topbar_two_line", s.topbarTwoLine},
        {"topbar_hover_spin", s.topbarHoverSpin},
        {"failsafe_enabled", s.failsafeEnabled},
        {"failsafe_temp_c", s.failsafeTempC},
        {"hysteresis_c", s.hysteresisC},
        {"smoothing_alpha", s.smoothingAlpha},
        {"sleep_wake_restore", s.sleepWakeRestore},
        {"launch_at_login", s.launchAtLogin},
        {"start_minimized", s.startMinimized},
        {"global_hotkeys_enabled", s.globalHotkeysEnabled},
        {"thermal_alerts_enabled", s.thermalAlertsEnabled},
        {"thermal_alert_temp_c", s.thermalAlertTempC},
        {"preset_alerts_enabled", s.presetAlertsEnabled},
    };
    if (in.lastHwWrite)
        snapshot["last_hw_write"] = *in.lastHwWrite;
    return snapshot;
}
