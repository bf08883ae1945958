/*
 * Builds the engine's one-line JSON replies and prepares text and numbers for them. The add
 * methods format a value and pass it to one shared appender, which returns the line so calls can
 * be chained.
 */
#include "Output.h"

#include <cmath>
#include <cstdio>

// Drops control characters and bytes outside ASCII rather than encoding them, so "70 °C" becomes
// "70 C".
std::string escape_engine_text(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

long long round_half_away(double value) {
    // A float key can hold anything; keep the conversion defined for every input.
    if (std::isnan(value))
        return 0;
    // The cut-off lies just inside the 64-bit range, so llround never gets a value it cannot
    // represent.
    if (value >= 9.2e18)
        return 9200000000000000000LL;
    if (value <= -9.2e18)
        return -9200000000000000000LL;
    return std::llround(value);
}

JsonLine& JsonLine::member(const char* key, const std::string& rawValue) {
    if (!members_.empty())
        members_ += ", ";
    members_ += "\"";
    members_ += key;
    members_ += "\": ";
    members_ += rawValue;
    return *this;
}

JsonLine& JsonLine::add(const char* key, bool value) {
    return member(key, value ? "true" : "false");
}

JsonLine& JsonLine::add(const char* key, long long value) {
    return member(key, std::to_string(value));
}

JsonLine& JsonLine::addFixed1(const char* key, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.1f", value);
    return member(key, buffer);
}

// The value goes in unescaped, so it must hold no quotes or backslashes.
JsonLine& JsonLine::addPlain(const char* key, const std::string& value) {
    return member(key, "\"" + value + "\"");
}

JsonLine& JsonLine::addEscaped(const char* key, const std::string& value) {
    return addPlain(key, escape_engine_text(value));
}
