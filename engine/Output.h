#pragma once

#include <cstdint>
#include <string>

// Builds the engine's one-line JSON objects: {"key": value, "key": value}.
class JsonLine {
  public:
    JsonLine& add(const char* key, bool value);
    JsonLine& add(const char* key, long long value);
    JsonLine& add(const char* key, int32_t value) { return add(key, static_cast<long long>(value)); }
    JsonLine& addFixed1(const char* key, double value);
    // Catalogue and type texts: plain ASCII, written as they are.
    JsonLine& addPlain(const char* key, const std::string& value);
    // Texts from the hardware, escaped byte by byte.
    JsonLine& addEscaped(const char* key, const std::string& value);

    std::string text() const { return "{" + members_ + "}"; }

  private:
    JsonLine& member(const char* key, const std::string& rawValue);
    std::string members_;
};

// Backslash and double quote escaped, printable ASCII kept, every other byte dropped.
std::string escape_engine_text(const std::string& text);

// Rounds to the nearest whole number, halves away from zero.
long long round_half_away(double value);
