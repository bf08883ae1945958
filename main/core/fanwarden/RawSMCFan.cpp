#include "fanwarden/RawSMCFan.h"

#include "support/JsonMember.h"

std::optional<RawSMCFan> RawSMCFan::fromJson(const JsonValue& json) {
    if (!json.is_object())
        return std::nullopt;
    auto index = integerMember(json, "index");
    auto name = stringMember(json, "name");
    auto actualRpm = integerMember(json, "actual_rpm");
    auto minRpm = integerMember(json, "min_rpm");
    auto maxRpm = integerMember(json, "max_rpm");
    auto targetRpm = integerMember(json, "target_rpm");
    auto mode = stringMember(json, "mode");
    if (!index || !name || !actualRpm || !minRpm || !maxRpm || !targetRpm || !mode)
        return std::nullopt;
    return RawSMCFan{*index, *name, *actualRpm, *minRpm, *maxRpm, *targetRpm, *mode};
}
