/*
 * Reads files and converts between text and JSON, turning read failures and the JSON library's
 * exceptions into empty results.
 */
#include "JsonFile.h"

#include <fstream>
#include <iterator>

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return contents;
}

std::optional<nlohmann::json> parseJsonText(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> prettyJsonText(const nlohmann::json& value) {
    try {
        // Indents by two spaces; dumping throws when a string isn't valid UTF-8, which gives
        // nothing here.
        return value.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
