/*
 * Merges a partial settings object into the settings in force, field by field. The type of each
 * member picks the `change` overload, which writes only when the patch holds a value of a fitting
 * kind. The control sensor is handled last, because it also touches the fan rules.
 */
#include "settings/SettingsPatch.h"

#include "support/JsonMember.h"

#include <algorithm>

namespace {

void change(const JsonValue& patch, const SettingsField& field, std::string& member) {
    if (auto value = stringMember(patch, field.key))
        member = *value;
}

void change(const JsonValue& patch, const SettingsField& field, bool& member) {
    if (auto value = boolMember(patch, field.key))
        member = *value;
}

void change(const JsonValue& patch, const SettingsField& field, std::int64_t& member) {
    if (auto value = integerMember(patch, field.key))
        member = *value;
}

void change(const JsonValue& patch, const SettingsField& field, double& member) {
    // A failsafe_temp_c of 120 becomes min(120, 105) = 105, and one of 60 becomes max(60, 75) =
    // 75.
    if (auto value = numberMember(patch, field.key))
        member = std::max(std::min(*value, field.high), field.low);
}

void change(const JsonValue& patch, const SettingsField& field, std::vector<std::string>& member) {
    auto value = patch.find(field.key);
    // One element that is not a string leaves the whole list as it was.
    if (value == patch.end() || !value->is_array() ||
        !std::all_of(value->begin(), value->end(), [](const JsonValue& v) { return v.is_string(); }))
        return;
    member = value->get<std::vector<std::string>>();
}

} // namespace

void applySettingsPatchTo(const JsonValue& patch, VentrixSettings& s, FanOverrides& fanOverrides) {
    if (!patch.is_object())
        return;
    VentrixSettings::forEachField(s, [&](const SettingsField& field, auto& member) {
        // active_preset and control_sensor are not changeable, so a patch naming them changes
        // nothing here.
        if (field.changeable)
            change(patch, field, member);
    });
    if (auto sensor = stringMember(patch, "control_sensor")) {
        s.controlSensor = *sensor;
        // A curve on a list of sensors keeps its list.
        for (auto& [index, rule] : fanOverrides)
            if (rule.mode == "Sensor" && !rule.followsSeveralSensors())
                rule.sensorKey = *sensor;
    }
}
