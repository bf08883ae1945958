#pragma once

#include <optional>
#include <string>
#include <vector>

// What the Presets menu holds, rebuilt from the published settings after every snapshot.
struct PresetsMenuEntry {
    enum class Kind { Preset, Separator, Heading, Command };

    Kind kind = Kind::Preset;
    std::string title;
    // For a preset: the name to apply. For a command: the application action it runs.
    std::string target;
    // A digit used with the primary modifier, or nothing.
    std::optional<char> key;
    // For a preset: its full name when the title is shortened.
    std::string tooltip{};
    // False for a preset whose name no menu item can carry.
    bool enabled = true;

    bool operator==(const PresetsMenuEntry&) const = default;
};

// Built-ins with keys 1 to 3; then, when there are any, the custom presets in the given
// order (code-point order) under a heading, the first six with keys 4 to 9, as many as a
// menu lists and an item opening the dashboard's full list; then the create, export and
// import commands. Temperatures in titles follow the user's unit.
std::vector<PresetsMenuEntry> presetsMenuEntries(const std::vector<std::string>& customPresetNames,
                                                 const std::string& activePreset, bool useFahrenheit);
