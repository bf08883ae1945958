/*
 * Turns two command line words into a JSON payload, and words a refusal when the payload names a
 * fan that was not reported. Parsing is strict: each number must consist of digits throughout,
 * apart from one dot in a percentage, so trailing text or a sign makes the whole command invalid.
 */
#include "control/RemoteFanCommand.h"

#include "support/JsonMember.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

bool isDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digit check comes first because from_chars would accept a leading minus. A number too large
// for 64 bits ends as nothing instead of being clipped.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    if (!isDigits(text))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "50", "12.5": no sign, no exponent, at most 100.
std::optional<double> percentage(const std::string& text) {
    // Without a dot, find returns npos and substr takes the whole text. Digits are required on
    // both sides of a dot, so "50.", ".5" and "1.2.3" are all refused.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    if (!isDigits(whole) || (dot != std::string::npos && !isDigits(text.substr(dot + 1))))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 100.0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<JsonValue> RemoteFanCommand::payloadFromWords(const std::string& index,
                                                            const std::string& setting) {
    // "all" becomes index -1. A typed "-1" cannot get there, as wholeNumber refuses the sign.
    const std::optional<std::int64_t> fan =
        index == "all" ? std::optional<std::int64_t>(-1) : wholeNumber(index);
    if (!fan)
        return std::nullopt;
    if (setting == "auto")
        return JsonValue{{"mode", "Auto"}, {"index", *fan}};
    // "1500" is taken here as RPM; "50%" fails the digit check and falls through to the percentage
    // below.
    if (const auto rpm = wholeNumber(setting))
        return JsonValue{{"mode", "Constant"}, {"index", *fan}, {"rpm", *rpm}};
    if (setting.size() > 1 && setting.back() == '%')
        if (const auto pct = percentage(setting.substr(0, setting.size() - 1)))
            return JsonValue{{"mode", "Constant"}, {"index", *fan}, {"pct", *pct}};
    return std::nullopt;
}

std::optional<std::string> RemoteFanCommand::missingFanReason(const JsonValue& payload,
                                                              const std::vector<std::int64_t>& reported) {
    const std::optional<std::int64_t> index =
        payload.is_object() ? integerMember(payload, "index") : std::nullopt;
    // A payload without an index, or with a negative one such as the -1 for every fan, gets no
    // reason here.
    if (!index || *index < 0 || std::find(reported.begin(), reported.end(), *index) != reported.end())
        return std::nullopt;
    std::string fans;
    // Joins the indices as a sentence would: 0, 1, 2 gives "0, 1 and 2", and a single fan stands
    // alone.
    for (std::size_t i = 0; i < reported.size(); ++i)
        fans += (i == 0 ? "" : i + 1 == reported.size() ? " and " : ", ") + std::to_string(reported[i]);
    return "the Mac has no fan " + std::to_string(*index) +
           (reported.empty() ? "; Ventrix reports no fans on it" : "; its fans are " + fans);
}
