/*
 * Turns a JSON payload into a fan request and works out the constant speed it asks for. Parsing
 * keeps the defaults for missing members, and the target is computed later against a particular
 * fan's limits.
 */
#include "SetFanRequest.h"

#include "CurveControl.h"
#include "JsonMember.h"
#include "Rounding.h"

#include <algorithm>
#include <glib.h>

std::string trimPresetName(const std::string& name) {
    // Unicode white space too, as a name typed in the dashboard may carry it.
    const char* begin = name.c_str();
    const char* end = begin + name.size();
    // The GLib character functions need valid UTF-8, so other bytes are trimmed of ASCII white
    // space only.
    if (!g_utf8_validate(begin, static_cast<gssize>(name.size()), nullptr)) {
        auto ascii = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        };
        while (begin < end && ascii(*begin))
            ++begin;
        while (end > begin && ascii(end[-1]))
            --end;
        return std::string(begin, end);
    }
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        // Steps back a whole character, as one may span several bytes.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last)))
            break;
        end = last;
    }
    return std::string(begin, end);
}

SetFanRequest SetFanRequest::fromPayload(const JsonValue& payload) {
    SetFanRequest request;
    if (!payload.is_object())
        return request;
    request.mode = stringMember(payload, "mode").value_or(request.mode);
    request.index = integerMember(payload, "index").value_or(request.index);
    request.rpm = integerMember(payload, "rpm").value_or(request.rpm);
    request.pct = numberMember(payload, "pct");
    request.sensorKey = stringMember(payload, "sensor_key");
    request.minTemp = numberMember(payload, "min_temp").value_or(request.minTemp);
    request.maxTemp = numberMember(payload, "max_temp").value_or(request.maxTemp);
    request.presetName = trimPresetName(stringMember(payload, "preset_name").value_or(""));
    return request;
}

std::int64_t SetFanRequest::constantTarget(const RawSMCFan* fan) const {
    // Without a fan there are no limits to apply, so the requested speed is returned as it is.
    if (fan == nullptr)
        return rpm;
    // A percentage counts only with a negative index; otherwise the speed in rpm is used, clamped
    // to the fan's limits.
    if (index < 0 && pct)
        return speedAtPercent(*fan, *pct);
    return clampToFanLimits(rpm, *fan);
}

std::int64_t speedAtPercent(const RawSMCFan& fan, double pct) {
    // For a fan from 1200 to 6000 rpm, 25 percent gives 1200 + 4800 * 25 / 100 = 2400.
    const double p = std::clamp(pct, 0.0, 100.0);
    return fan.minRpm + roundHalfAway(static_cast<double>(fan.maxRpm - fan.minRpm) * p / 100.0);
}
