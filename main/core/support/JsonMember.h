#pragma once

#include "support/JsonInt64.h"
#include "support/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Strict reads of one member of a JSON object, for all-or-nothing decoding: a missing member,
// a null or a value of another JSON kind gives nothing. The object must be a JSON object.

inline const JsonValue* findMember(const JsonValue& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

inline std::optional<bool> boolMember(const JsonValue& object, const char* key) {
    const JsonValue* value = findMember(object, key);
    if (value == nullptr || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// A number with an exact whole value in the signed 64-bit range.
inline std::optional<std::int64_t> integerMember(const JsonValue& object, const char* key) {
    const JsonValue* value = findMember(object, key);
    if (value == nullptr)
        return std::nullopt;
    return jsonInt64(*value);
}

// Any JSON number, integers included.
inline std::optional<double> numberMember(const JsonValue& object, const char* key) {
    const JsonValue* value = findMember(object, key);
    if (value == nullptr || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

inline std::optional<std::string> stringMember(const JsonValue& object, const char* key) {
    const JsonValue* value = findMember(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// An array of strings; nothing for anything else.
inline std::optional<std::vector<std::string>> stringList(const JsonValue& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const JsonValue& text : value) {
        if (!text.is_string())
            return std::nullopt;
        texts.push_back(text.get<std::string>());
    }
    return texts;
}

inline std::optional<std::vector<std::string>> stringListMember(const JsonValue& object, const char* key) {
    const JsonValue* value = findMember(object, key);
    if (value == nullptr)
        return std::nullopt;
    return stringList(*value);
}
