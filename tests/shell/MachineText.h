#pragma once

#include <map>
#include <sstream>
#include <string>

// Reading and editing the key lines of a machine file's text.

// The hex data of one key line, or "" when the key is missing.
inline std::string keyData(const std::string& machineText, const std::string& key) {
    std::istringstream lines(machineText);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 14 && line.compare(0, 4, "key ") == 0 && line.compare(4, 4, key) == 0)
            return line.substr(14);
    return "";
}

inline std::string withKeyData(const std::string& machineText, const std::string& key,
                               const std::string& hex) {
    std::istringstream lines(machineText);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 14 && line.compare(0, 4, "key ") == 0 && line.compare(4, 4, key) == 0)
            line = line.substr(0, 14) + hex;
        result += line + "\n";
    }
    return result;
}

// The text without the key's line: a key the engine cannot read.
inline std::string withoutKey(const std::string& machineText, const std::string& key) {
    std::istringstream lines(machineText);
    std::string result;
    for (std::string line; std::getline(lines, line);)
        if (!(line.size() > 14 && line.compare(0, 4, "key ") == 0 && line.compare(4, 4, key) == 0))
            result += line + "\n";
    return result;
}

// Whether every key holds the hex data given for it.
inline bool machineHas(const std::string& machineText, const std::map<std::string, std::string>& keys) {
    for (const auto& [key, hex] : keys)
        if (keyData(machineText, key) != hex)
            return false;
    return true;
}
