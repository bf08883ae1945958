/*
 * Turns one poll's inputs into the JSON object that describes the current state. The small entry
 * functions each shape one fan, sensor, history sample or preset, and buildStateSnapshot gathers
 * them into arrays before adding the scalar report values and settings beside them. Nothing is
 * kept between calls and the inputs are only read, so the result depends on the referenced objects
 * staying alive and unchanged until it returns. The arrays are moved into the final object, so
 * they must be complete before they are added.
 */
#include "SnapshotBuilder.h"

#include <utility>

namespace {

// Members are moved in one by one: a braced list of pairs would copy every value once more,
// and the snapshot is built on every poll.
class ObjectBuilder {
  public:
    // Emplacing leaves an existing member alone, so adding a key twice keeps the first value and
    // drops the second silently. The returned reference is what lets the calls chain.
    ObjectBuilder& add(const char* key, JsonValue value) {
        object_.emplace(key, std::move(value));
        return *this;
    }
    // Moves the object out, so this has to be the last call on a builder.
    JsonObject take() { return std::move(object_); }

  private:
    JsonObject object_;
};

// Starts from an explicit empty array, so a list with no entries is written as [] and not as null.
// The capacity only reserves room in the underlying vector; the size stays 0 until entries are
// pushed.
JsonValue arrayOf(std::size_t capacity) {
    JsonValue array = JsonValue::array();
    array.get_ref<JsonValue::array_t&>().reserve(capacity);
    return array;
}

JsonValue fanEntry(const RawSMCFan& fan, const FanControlEntry& control) {
    return ObjectBuilder()
        .add("index", fan.index)
        .add("name", fan.name)
        .add("actual_rpm", fan.actualRpm)
        .add("min_rpm", fan.minRpm)
        .add("max_rpm", fan.maxRpm)
        .add("target_rpm", fan.targetRpm)
        .add("computed_target_rpm", control.computedTargetRpm)
        .add("mode", control.mode)
        .add("control_detail", control.controlDetail)
        .take();
}

JsonValue sensorEntry(const RawSMCSensor& sensor) {
    return ObjectBuilder()
        .add("key", sensor.key)
        .add("name", sensor.name)
        .add("group", sensor.group)
        .add("icon", sensor.icon)
        .add("type", sensor.type)
        .add("celsius", sensor.celsius)
        .add("fahrenheit", sensor.fahrenheit)
        .take();
}

JsonValue historyEntry(const HistorySample& sample) {
    return ObjectBuilder()
        .add("ts", sample.timestamp)
        .add("temp_c", sample.tempC)
        .add("rpm", sample.rpm)
        .take();
}

// The rules go out under their own fan keys, while the summary is worded from the current sensors,
// fans and control sensor. The same stored preset can therefore be summarised differently from one
// poll to the next.
JsonValue presetEntry(const std::string& name, const Preset& rules, const SnapshotInputs& in) {
    JsonObject fans;
    for (const auto& [key, rule] : rules)
        fans.emplace(key, rule.toJson());
    return ObjectBuilder()
        .add("name", name)
        .add("summary",
             describePresetSummary(rules, in.sensorsByKey, in.fansByIdx, in.settings.controlSensor))
        .add("fans", std::move(fans))
        .take();
}

} // namespace

JsonValue buildStateSnapshot(const SnapshotInputs& in) {
    const RawSMCResponse& report = in.report;
    const VentrixSettings& s = in.settings;

    JsonValue fans = arrayOf(report.fans.size());
    // Fans and control entries are paired by position, and the shorter list ends the loop: with
    // two reported fans and one entry, only the first fan is written. Both lists must be in report
    // order, or a fan would show another's mode.
    for (size_t i = 0; i < report.fans.size() && i < in.fanEntries.size(); ++i)
        fans.push_back(fanEntry(report.fans[i], in.fanEntries[i]));
    JsonValue sensors = arrayOf(report.sensors.size());
    for (const RawSMCSensor& sensor : report.sensors)
        sensors.push_back(sensorEntry(sensor));
    JsonValue history = arrayOf(in.history.size());
    for (const HistorySample& sample : in.history)
        history.push_back(historyEntry(sample));
    JsonValue presets = arrayOf(in.customPresets.size());
    // The order of the list comes from customPresetOrder, not from walking the container. at()
    // throws for a name that is not a key, so that function must return only names found in the
    // same presets.
    for (const std::string& name : customPresetOrder(in.customPresets))
        presets.push_back(presetEntry(name, in.customPresets.at(name), in));

    ObjectBuilder snapshot;
    // fan_count and is_fanless both come from the report's own count and not from the length of
    // the fans array, so they can differ from it when the loop above stopped early.
    snapshot.add("smc_connected", report.smcConnected)
        .add("smc_status_code", report.smcStatusCode)
        .add("is_root", in.isRoot)
        .add("hw_model", report.hwModel)
        .add("fan_count", report.fanCount)
        .add("is_fanless", report.fanCount == 0)
        .add("fans", std::move(fans))
        .add("sensors", std::move(sensors))
        .add("history", std::move(history))
        .add("custom_presets", std::move(presets))
        .add("active_preset", s.activePreset)
        .add("failsafe_engaged", in.failsafeEngaged)
        .add("theme", s.theme)
        .add("use_fahrenheit", s.useFahrenheit)
        .add("topbar_sensor", s.topbarSensor)
        .add("control_sensor", s.controlSensor)
        .add("topbar_fan", s.topbarFan)
        .add("show_menubar", s.showMenubar)
        .add("topbar_show_icon", s.topbarShowIcon)
        .add("topbar_show_rpm", s.topbarShowRpm)
        .add("topbar_show_temp", s.topbarShowTemp)
        .add("topbar_monochrome", s.topbarMonochrome)
        .add("topbar_two_line", s.topbarTwoLine)
        .add("topbar_hover_spin", s.topbarHoverSpin)
        .add("failsafe_enabled", s.failsafeEnabled)
        .add("failsafe_temp_c", s.failsafeTempC)
        .add("hysteresis_c", s.hysteresisC)
        .add("smoothing_alpha", s.smoothingAlpha)
        .add("sleep_wake_restore", s.sleepWakeRestore)
        .add("launch_at_login", s.launchAtLogin)
        .add("start_minimized", s.startMinimized)
        .add("global_hotkeys_enabled", s.globalHotkeysEnabled)
        .add("thermal_alerts_enabled", s.thermalAlertsEnabled)
        .add("thermal_alert_temp_c", s.thermalAlertTempC)
        .add("preset_alerts_enabled", s.presetAlertsEnabled);
    // The key is left out entirely when no hardware write is recorded, so a reader has to test for
    // its presence and not for null.
    if (in.lastHwWrite)
        snapshot.add("last_hw_write", *in.lastHwWrite);
    return snapshot.take();
}
