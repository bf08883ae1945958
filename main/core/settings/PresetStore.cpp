/*
 * Loads, saves and converts the custom presets. Loading reads the whole file and decodes it into
 * the in-memory map; saving encodes that map and hands the text to the saved file, which does the
 * writing and remembers failures. Decoding and encoding are static and touch no member, so import
 * and export can use them without a store.
 */
#include "settings/PresetStore.h"

#include "support/AtomicFile.h"
#include "support/FileAside.h"
#include "support/JsonFile.h"

#include <utility>

PresetStore::PresetStore(std::string filePath) : file_(std::move(filePath), "presets") {}

void PresetStore::load() {
    // Cleared first, so every early return leaves no presets rather than the previous ones.
    customPresets_.clear();
    removeInterruptedSaves(file_.path());
    auto text = readWholeFile(file_.path());
    if (!text)
        return;
    if (auto decoded = decode(*text))
        customPresets_ = std::move(*decoded);
    else
        writeFileAtomically(file_.path() + ".bak", *text, 0600);
}

bool PresetStore::saveCustomPresets() {
    // Should encoding yield nothing, save() records that as a failure and does not write.
    return file_.save(encode(customPresets_));
}

namespace {

std::string unknownModeProblem(const std::string& presetName, const std::string& fanKey,
                               const nlohmann::json& ruleJson) {
    // Only a mode that is a string but an unknown word gets a message; a rule that fails for
    // another reason yields "".
    if (!ruleJson.is_object())
        return "";
    auto mode = ruleJson.find("mode");
    if (mode == ruleJson.end() || !mode->is_string() || FanRule::isModeWord(mode->get<std::string>()))
        return "";
    return "Preset \"" + presetName + "\", fan " + fanKey + ": the mode \"" + mode->get<std::string>() +
           "\" is none of \"Auto\", \"Constant\" and \"Sensor\".";
}

} // namespace

std::optional<CustomPresets> PresetStore::decode(const std::string& text, std::string* problem) {
    auto json = parseJsonText(text);
    if (!json || !json->is_object())
        return std::nullopt;
    CustomPresets presets;
    for (const auto& [name, presetJson] : json->items()) {
        if (!presetJson.is_object())
            return std::nullopt;
        // Creates the entry before any rule is read, so a preset without rules, such as "Quiet":
        // {}, is kept.
        Preset& preset = presets[name];
        for (const auto& [fanKey, ruleJson] : presetJson.items()) {
            auto rule = FanRule::fromJson(ruleJson);
            if (!rule) {
                // Set only when a rule fails; text that is not an object of objects leaves the
                // caller's string untouched.
                if (problem != nullptr)
                    *problem = unknownModeProblem(name, fanKey, ruleJson);
                return std::nullopt;
            }
            preset.emplace(fanKey, std::move(*rule));
        }
    }
    return presets;
}

std::optional<std::string> PresetStore::encode(const CustomPresets& presets) {
    auto json = nlohmann::json::object();
    for (const auto& [name, preset] : presets) {
        // Assigned before the rules are added, so an empty preset is written as {} and not lost.
        auto& presetJson = json[name] = nlohmann::json::object();
        for (const auto& [fanKey, rule] : preset)
            presetJson[fanKey] = rule.toJson();
    }
    return prettyJsonText(json);
}
