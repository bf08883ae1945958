/*
 * Builds the Presets menu as a flat list of entries in the order they appear, from top to bottom.
 * A preset's raw name travels in the target while its title and tooltip carry the display form, so
 * what gets applied does not depend on how the name was shortened or cleaned. Nothing is kept
 * between calls: the same arguments give an equal list.
 */
#include "desktop/PresetsMenuModel.h"

#include "desktop/MenuPresetNames.h"
#include "settings/PresetName.h"

namespace {

using Kind = PresetsMenuEntry::Kind;

// Positions 0 to 5 give the keys '4' to '9'; a seventh would run past the digits to ':'.
constexpr std::size_t kKeyedCustomPresets = 6;

} // namespace

std::vector<PresetsMenuEntry> presetsMenuEntries(const std::vector<std::string>& customPresetNames,
                                                 const std::string& activePreset, bool useFahrenheit) {
    std::vector<PresetsMenuEntry> entries = {
        {Kind::Preset, "Automatic (System Controlled)", kAutomaticPreset, '1'},
        {Kind::Preset, "Full Blast (Maximum RPM)", kFullBlastPreset, '2'},
        {Kind::Preset, cpuCoolingMenuTitle(useFahrenheit), kCpuCoolingPreset, '3'},
    };
    if (!customPresetNames.empty()) {
        entries.push_back({Kind::Separator, "", "", std::nullopt});
        entries.push_back({Kind::Heading, "Saved Custom Presets", "", std::nullopt});
        // With 40 presets and the 35th active, this holds 31 names and the active one comes last,
        // at position 30, without a key.
        const std::vector<std::string> listed = menuPresetNames(customPresetNames, activePreset);
        for (std::size_t position = 0; position < listed.size(); ++position) {
            const std::string& name = listed[position];
            std::optional<char> key;
            // Keys follow the position in the list, not the preset, so a new name that sorts
            // earlier shifts them.
            if (position < kKeyedCustomPresets)
                key = static_cast<char>('4' + position);
            entries.push_back({Kind::Preset, menuPresetTitle(name), name, key, presetTooltip(name),
                               isMenuSelectable(name)});
        }
        if (customPresetNames.size() > menuPresetLimit)
            entries.push_back(
                {Kind::Command, allPresetsTitle(customPresetNames.size()), "show-window", std::nullopt});
    }
    entries.push_back({Kind::Separator, "", "", std::nullopt});
    entries.push_back({Kind::Command, "Create Custom Preset...", "new-custom-preset", std::nullopt});
    entries.push_back({Kind::Command, "Export Presets (JSON)...", "export-presets", std::nullopt});
    entries.push_back({Kind::Command, "Import Presets (JSON)...", "import-presets", std::nullopt});
    return entries;
}
