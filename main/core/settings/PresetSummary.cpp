/*
 * Turns presets into text for the user and puts their names in display order. A summary converts
 * each fan key to a number, sorts the rules by it, describes them one by one with names looked up
 * in the poll's maps, and joins the parts. The lookups and the sorted list hold pointers into the
 * caller's data, so that data must stay alive and unchanged during the call.
 */
#include "settings/PresetSummary.h"
#include "support/RpmText.h"

#include "support/Rounding.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <glib.h>

std::int64_t presetFanIndex(const std::string& key) {
    size_t digits = 0;
    bool negative = false;
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
        // The sign is taken off here because the unsigned parse below accepts none; "+-5"
        // therefore still fails and gives 0.
        negative = key[0] == '-';
        digits = 1;
    }
    std::uint64_t magnitude = 0;
    const char* end = key.data() + key.size();
    auto [stop, error] = std::from_chars(key.data() + digits, end, magnitude);
    // A negative index may be one larger in magnitude: 9223372036854775808 is valid after a minus
    // sign only.
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    // The parse must use up the whole key: "2a" stops early, a lone "-" has no digits, and both
    // give 0.
    if (digits == key.size() || error != std::errc() || stop != end || magnitude > limit)
        return 0;
    // Negated in unsigned arithmetic, so the lowest index does not overflow.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

namespace {

std::string describeRule(std::int64_t idx, const FanRule& rule, const SensorsByKey& sensorsByKey,
                         const FansByIndex& fansByIdx, const std::string& controlSensor, bool fahrenheit) {
    auto fan = fansByIdx.find(idx);
    // The fan's number counts from 1; in unsigned arithmetic so the largest index does not overflow.
    const std::string number =
        idx >= 0 ? std::to_string(static_cast<std::uint64_t>(idx) + 1) : std::to_string(idx + 1);
    // A fan missing from the report is named by its number, so index 2 becomes "Fan 3".
    const std::string fanName = fan != fansByIdx.end() ? fan->second->name : "Fan " + number;
    if (rule.mode == "Constant")
        return fanName + ": " + rpmText(rule.rpm.value_or(2500));
    if (rule.mode == "Sensor") {
        const auto nameOf = [&](const std::string& key) {
            auto sensor = sensorsByKey.find(key);
            // A sensor missing from the report is shown by its key.
            return sensor != sensorsByKey.end() ? sensor->second->name : key;
        };
        std::string sensorName;
        if (rule.followsSeveralSensors()) {
            for (const std::string& key : *rule.sensorKeys)
                sensorName += (sensorName.empty() ? "" : ", ") + nameOf(key);
            // Anything but the average word, an absent one included, reads as the hottest: keys A
            // and B give "Hottest of A, B".
            sensorName = (rule.combine == FanRule::kCombineAverage ? "Average of " : "Hottest of ") + sensorName;
        } else {
            sensorName = nameOf(rule.sensorKey.value_or(controlSensor));
        }
        const auto shown = [fahrenheit](double celsius) {
            // Converts before rounding, since the other order can be a degree off: 55.3°C is
            // 131.54°F and shows as 132, while rounding first would give 131.
            return std::to_string(roundHalfAway(fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius)) +
                   (fahrenheit ? "°F" : "°C");
        };
        return fanName + ": " + sensorName + " (" + shown(rule.minTemp.value_or(FanRule::kDefaultMinTemp)) +
               " - " + shown(rule.maxTemp.value_or(FanRule::kDefaultMaxTemp)) + ")";
    }
    // Reached by "Auto" and also by any mode not handled above.
    return fanName + ": Auto";
}

std::string nfc(const std::string& text) {
    // Returns a newly allocated string that must be freed, or null for invalid UTF-8.
    gchar* normalised = g_utf8_normalize(text.c_str(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
    if (normalised == nullptr)
        return text; // not valid UTF-8: compare the bytes as they are
    std::string result(normalised);
    g_free(normalised);
    return result;
}

} // namespace

std::string describePresetSummary(const Preset& rules, const SensorsByKey& sensorsByKey,
                                  const FansByIndex& fansByIdx, const std::string& controlSensor,
                                  bool fahrenheit) {
    std::vector<std::pair<std::int64_t, const FanRule*>> ordered;
    // The map sorts its keys as text, with "10" before "2", so the rules are sorted again by
    // number.
    for (const auto& [key, rule] : rules)
        ordered.emplace_back(presetFanIndex(key), &rule);
    // Stable, so keys that give the same index, such as "01" and "1", keep the map's order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string summary;
    for (const auto& [idx, rule] : ordered) {
        if (!summary.empty())
            summary += " | ";
        summary += describeRule(idx, *rule, sensorsByKey, fansByIdx, controlSensor, fahrenheit);
    }
    return summary.empty() ? "System Automatic" : summary;
}

std::vector<std::string> customPresetOrder(const CustomPresets& presets) {
    // UTF-8 byte order is Unicode scalar order, so the normalised texts compare as bytes.
    std::vector<std::pair<std::string, std::string>> keyed;
    // The normalised text decides the order and the original name breaks ties; the original is
    // what is returned, so it still matches its key in the map.
    for (const auto& entry : presets)
        keyed.emplace_back(nfc(entry.first), entry.first);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> names;
    for (auto& entry : keyed)
        names.push_back(std::move(entry.second));
    return names;
}
