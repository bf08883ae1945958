/*
 * Turns the settings record into JSON and back, both ways driven by the field list in
 * forEachField. Reading starts from the defaults and lets the `assign` overload for each member's
 * type overwrite them, so a value of the wrong kind leaves the default in place.
 */
#include "settings/VentrixSettings.h"

#include "support/JsonInt64.h"

#include <algorithm>

namespace {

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
    // Integers count as numbers too, so a hand-written 95 reads as 95.0.
    if (!value.is_number())
        return false;
    field = value.get<double>();
    return true;
}

// An array of strings, whole or not at all.
bool assign(const nlohmann::json& value, std::vector<std::string>& field) {
    if (!value.is_array() ||
        !std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); }))
        return false;
    field = value.get<std::vector<std::string>>();
    return true;
}

} // namespace

nlohmann::json VentrixSettings::toJson() const {
    auto object = nlohmann::json::object();
    forEachField(*this, [&](const SettingsField& field, const auto& member) { object[field.key] = member; });
    return object;
}

std::optional<VentrixSettings> VentrixSettings::fromJson(const nlohmann::json& object, bool* keysFellBack) {
    if (!object.is_object())
        return std::nullopt;
    VentrixSettings settings;
    bool ok = true;
    bool fellBack = false;
    forEachField(settings, [&](const SettingsField& field, auto& member) {
        auto it = object.find(field.key);
        // The order matters: `assign` runs only for a member that is present and not null, and the
        // lines below only when it refuses. After one original key fails, the remaining fields are
        // skipped.
        if (!ok || it == object.end() || it->is_null() || assign(*it, member))
            return;
        // A "theme" of 5 rejects the object, while a "hidden_sensors" of [1] only leaves that list
        // empty.
        if (field.origin == SettingsField::Origin::original)
            ok = false;
        else
            fellBack = true;
    });
    // A rejected object reports false, since nothing of it is kept.
    if (keysFellBack != nullptr)
        *keysFellBack = ok && fellBack;
    if (!ok)
        return std::nullopt;
    return settings;
}
