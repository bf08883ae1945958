/*
 * Converts a fan rule to and from its JSON object. Writing leaves out what is not set; reading
 * checks the mode first, then each optional member through one shared helper, and gives up on the
 * whole rule at the first member of the wrong kind. A rule therefore comes back complete or not at
 * all.
 */
#include "settings/FanRule.h"

#include "support/JsonInt64.h"
#include "support/JsonMember.h"

nlohmann::json FanRule::toJson() const {
    nlohmann::json object = {{"mode", mode}};
    if (rpm)
        object["rpm"] = *rpm;
    if (sensorKey)
        object["sensor_key"] = *sensorKey;
    if (minTemp)
        object["min_temp"] = *minTemp;
    if (maxTemp)
        object["max_temp"] = *maxTemp;
    if (sensorKeys)
        object["sensor_keys"] = *sensorKeys;
    if (combine)
        object["combine"] = *combine;
    return object;
}

namespace {

// Returns false when the member is present, not null, and of the wrong kind.
template <class T, class Convert>
bool readOptional(const nlohmann::json& object, const char* key, std::optional<T>& field, Convert convert) {
    // Absent and null both count as success and leave the field empty, so only a value that is
    // there can spoil the rule.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    // The converter returns nothing for a value it rejects, which makes the emptiness of the field
    // the error signal.
    field = convert(*it);
    return field.has_value();
}

} // namespace

std::optional<FanRule> FanRule::fromJson(const nlohmann::json& object) {
    if (!object.is_object())
        return std::nullopt;
    auto mode = object.find("mode");
    if (mode == object.end() || !mode->is_string() || !isModeWord(mode->get<std::string>()))
        return std::nullopt;

    FanRule rule;
    rule.mode = mode->get<std::string>();
    auto string = [](const nlohmann::json& v) {
        return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    };
    auto number = [](const nlohmann::json& v) {
        // Integers are accepted too, so a temperature written as 60 reads as 60.0.
        return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
    };
    auto sensorList = [](const nlohmann::json& v) {
        auto keys = stringList(v);
        return keys && !keys->empty() ? keys : std::nullopt;
    };
    auto combineWord = [&string](const nlohmann::json& v) {
        auto word = string(v);
        return word && isCombineWord(*word) ? word : std::nullopt;
    };
    bool ok = readOptional(object, "rpm", rule.rpm, jsonInt64) &&
              readOptional(object, "sensor_key", rule.sensorKey, string) &&
              readOptional(object, "min_temp", rule.minTemp, number) &&
              readOptional(object, "max_temp", rule.maxTemp, number) &&
              readOptional(object, "sensor_keys", rule.sensorKeys, sensorList) &&
              readOptional(object, "combine", rule.combine, combineWord);
    if (!ok)
        return std::nullopt;
    // Keeps sensorKey equal to the list's first entry whatever the file said: "sensor_key" A with
    // "sensor_keys" [B, C] yields B.
    if (rule.sensorKeys)
        rule.sensorKey = rule.sensorKeys->front();
    return rule;
}
