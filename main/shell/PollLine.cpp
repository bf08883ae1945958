/*
 * Turns one JSON snapshot into a single line of text: the preset, then the fans, then the resolved
 * CPU sensor, joined by " | ". Scalar fields are read through member(), so an absent or mistyped
 * one falls back to a default instead of throwing.
 */
#include "PollLine.h"

#include "BestCPUSensor.h"
#include "Rounding.h"

#include <cstdio>
#include <vector>

namespace {

template <typename T> T member(const JsonValue& object, const char* key, T fallback) {
    auto found = object.find(key);
    if (found == object.end())
        return fallback;
    try {
        return found->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

// Scaling by ten leaves the rounding to roundHalfAway rather than printf: 45.26 becomes 452.6,
// then 453, printed as 45.3.
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(roundHalfAway(value * 10.0)) / 10.0);
    return text;
}

// Entries that fromJson turns down are dropped; a missing or non-array list gives an empty vector.
std::vector<RawSMCSensor> sensorsOf(const JsonValue& snapshot) {
    std::vector<RawSMCSensor> sensors;
    auto list = snapshot.find("sensors");
    if (list != snapshot.end() && list->is_array())
        for (const JsonValue& entry : *list)
            if (auto sensor = RawSMCSensor::fromJson(entry))
                sensors.push_back(*sensor);
    return sensors;
}

} // namespace

std::string describePoll(const JsonValue& snapshot) {
    std::string line = member<std::string>(snapshot, "active_preset", "");

    auto fans = snapshot.find("fans");
    if (fans != snapshot.end() && fans->is_array())
        for (const JsonValue& fan : *fans) {
            if (!fan.is_object())
                continue;
            line += " | " + member<std::string>(fan, "name", "") + " " +
                    std::to_string(member<std::int64_t>(fan, "actual_rpm", 0)) + " RPM " +
                    member<std::string>(fan, "mode", "");
        }

    const auto sensor =
        resolveBestCPUSensor(sensorsOf(snapshot), member<std::string>(snapshot, "topbar_sensor", ""));
    if (sensor) {
        // The conversion comes before the rounding: 50 °C gives 50 * 9 / 5 + 32, shown as 122.0°F.
        const bool fahrenheit = member<bool>(snapshot, "use_fahrenheit", false);
        line += " | " + sensor->name + " " +
                oneDecimal(fahrenheit ? sensor->celsius * 9.0 / 5.0 + 32.0 : sensor->celsius) +
                (fahrenheit ? "°F" : "°C");
    }
    return line;
}
