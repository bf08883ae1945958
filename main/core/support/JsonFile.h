#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Reading and writing the data folder's JSON files, without exceptions.

// The file's bytes, or nothing when it is missing, not a regular file or cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Nothing when the text is not one complete JSON document.
std::optional<nlohmann::json> parseJsonText(const std::string& text);

// Indented by two spaces, one member per line, keys in ascending byte order (the order
// nlohmann::json keeps objects in). Nothing when a string is not valid UTF-8.
std::optional<std::string> prettyJsonText(const nlohmann::json& value);
