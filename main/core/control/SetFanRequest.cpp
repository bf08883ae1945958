/*
 * Turns a JSON fan command into a typed request, then into a fixed speed or a curve rule. Parsing
 * is all or nothing: one member of the wrong type refuses the whole command, while an absent one
 * keeps its default. For a single fan, the percentage has to be resolved against the reported fans
 * before the constant target is asked for, because the target looks at a percentage only when the
 * index is negative. Speeds for a known fan come out limited to its range.
 */
#include "control/SetFanRequest.h"

#include "control/CurveControl.h"
#include "support/JsonMember.h"
#include "support/Rounding.h"

#include <algorithm>
#include <utility>
#include <glib.h>

namespace {

// White space and line breaks, Unicode's as well as ASCII's: U+0009 to U+000D, U+0085 and the
// separators (U+0020, U+00A0, U+2000 to U+200A, U+2028, U+2029, ...).
bool isWhiteSpace(gunichar c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const GUnicodeType type = g_unichar_type(c);
    return type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
           type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// The white-space character that ends exactly at `end`, or nothing. Text that is not valid
// UTF-8 is trimmed up to its first invalid byte and no further.
const char* whiteSpaceEndingAt(const char* begin, const char* end) {
    // A UTF-8 character takes one to four bytes, so longer and longer tails are tried. U+00A0 is
    // the bytes C2 A0: A0 alone does not decode, the two together do.
    for (std::ptrdiff_t length = 1; length <= 4 && end - length >= begin; ++length) {
        const char* start = end - length;
        const gunichar c = g_utf8_get_char_validated(start, length);
        // GLib reports invalid or partial text as values above the Unicode range. The second test
        // refuses a character that decodes but stops short of the end, such as a letter followed
        // by a stray byte.
        if (c < 0x110000 && g_utf8_next_char(start) == end)
            return isWhiteSpace(c) ? start : nullptr;
    }
    return nullptr;
}

} // namespace

std::string trimPresetName(const std::string& name) {
    const char* begin = name.c_str();
    const char* end = begin + name.size();
    while (begin < end) {
        const gunichar c = g_utf8_get_char_validated(begin, end - begin);
        if (c >= 0x110000 || !isWhiteSpace(c))
            break;
        begin = g_utf8_next_char(begin);
    }
    // The search never goes below begin, so a name of nothing but white space ends up empty.
    while (const char* last = whiteSpaceEndingAt(begin, end))
        end = last;
    return std::string(begin, end);
}

namespace {

// The member read with `read` when present; false when it is present with the wrong type. A
// null stands for a missing member, as in the data files.
template <typename T, typename Read>
bool readMember(const JsonValue& payload, const char* key, Read read, T& into) {
    // Absent and null both succeed and leave the caller's default untouched.
    const JsonValue* member = findMember(payload, key);
    if (member == nullptr || member->is_null())
        return true;
    const auto value = read(payload, key);
    if (!value)
        return false;
    into = *value;
    return true;
}

std::optional<FanMode> fanModeNamed(const std::string& name) {
    if (name == "Auto")
        return FanMode::automatic;
    if (name == "Constant")
        return FanMode::constant;
    if (name == "Sensor")
        return FanMode::sensor;
    return std::nullopt;
}

} // namespace

std::optional<SetFanRequest> SetFanRequest::fromPayload(const JsonValue& payload) {
    if (!payload.is_object())
        return std::nullopt;
    SetFanRequest request;
    std::string mode = "Auto";
    std::string presetName;
    const bool typed = readMember(payload, "mode", stringMember, mode) &&
                       readMember(payload, "index", integerMember, request.index) &&
                       readMember(payload, "rpm", integerMember, request.rpm) &&
                       readMember(payload, "pct", numberMember, request.pct) &&
                       readMember(payload, "sensor_key", stringMember, request.sensorKey) &&
                       readMember(payload, "min_temp", numberMember, request.minTemp) &&
                       readMember(payload, "max_temp", numberMember, request.maxTemp) &&
                       readMember(payload, "preset_name", stringMember, presetName) &&
                       readMember(payload, "sensor_keys", stringListMember, request.sensorKeys) &&
                       readMember(payload, "combine", stringMember, request.combine);
    const std::optional<FanMode> named = fanModeNamed(mode);
    const bool combines = !request.combine || FanRule::isCombineWord(*request.combine);
    // The empty list is refused here because curveRule takes the first listed sensor without
    // checking.
    if (!typed || !named || !combines || (request.sensorKeys && request.sensorKeys->empty()))
        return std::nullopt;
    request.mode = *named;
    request.presetName = trimPresetName(presetName);
    return request;
}

void SetFanRequest::resolvePercentFor(const std::vector<RawSMCFan>& fans) {
    if (mode != FanMode::constant || index < 0 || rpm || !pct)
        return;
    const auto fan = std::find_if(fans.begin(), fans.end(), [&](const RawSMCFan& f) { return f.index == index; });
    if (fan == fans.end())
        return;
    // Emptying the percentage as the speed is set leaves the request with one source for its
    // speed.
    rpm = speedAtPercent(*fan, *std::exchange(pct, std::nullopt));
}

FanRule SetFanRequest::curveRule(const std::string& controlSensor) const {
    FanRule rule{.mode = "Sensor", .sensorKey = sensorKey.value_or(controlSensor), .minTemp = minTemp, .maxTemp = maxTemp};
    if (sensorKeys) {
        rule.sensorKeys = sensorKeys;
        // A list overrides a single sensor named beside it, and its first entry fills the
        // single-sensor member. Without a list, the combine word is not carried into the rule.
        rule.sensorKey = sensorKeys->front();
        rule.combine = combine.value_or(FanRule::kCombineMax);
    }
    return rule;
}

std::int64_t SetFanRequest::constantTarget(const RawSMCFan* fan) const {
    const std::int64_t wanted = rpm.value_or(kDefaultRpm);
    if (fan == nullptr)
        return wanted;
    // With a negative index the percentage is worked out per fan, and goes before an rpm given
    // with it.
    if (index < 0 && pct)
        return speedAtPercent(*fan, *pct);
    return clampToFanLimits(wanted, *fan);
}

// For a range of 1200 to 6000, 50 % gives 1200 + 4800 * 0.5 = 3600, and 150 % counts as 100 %,
// giving 6000.
std::int64_t speedAtPercent(const RawSMCFan& fan, double pct) {
    const double p = std::clamp(pct, 0.0, 100.0);
    // The whole sum is rounded, not just the share of the range.
    return roundHalfAway(static_cast<double>(fan.minRpm) +
                         static_cast<double>(fan.maxRpm - fan.minRpm) * p / 100.0);
}
