#include "fanwarden/RawSMCSensor.h"

#include "support/JsonMember.h"

std::optional<RawSMCSensor> RawSMCSensor::fromJson(const JsonValue& json) {
    if (!json.is_object())
        return std::nullopt;
    auto key = stringMember(json, "key");
    auto name = stringMember(json, "name");
    auto group = stringMember(json, "group");
    auto icon = stringMember(json, "icon");
    auto type = stringMember(json, "type");
    auto celsius = numberMember(json, "celsius");
    auto fahrenheit = numberMember(json, "fahrenheit");
    if (!key || !name || !group || !icon || !type || !celsius || !fahrenheit)
        return std::nullopt;
    return RawSMCSensor{*key, *name, *group, *icon, *type, *celsius, *fahrenheit};
}
