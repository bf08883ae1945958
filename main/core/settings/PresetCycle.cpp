/*
 * Builds the ordered list of presets the hot key walks through and finds the successor of the
 * active one in it. The list is rebuilt from the given names on each call, so no position is
 * remembered between key presses.
 */
#include "settings/PresetCycle.h"

#include "settings/PresetName.h"

#include <algorithm>

std::vector<std::string> presetCycle(const std::vector<std::string>& customPresetNames) {
    std::vector<std::string> custom = customPresetNames;
    std::sort(custom.begin(), custom.end()); // UTF-8 byte order is code-point order
    // Built-ins first, in code-point order as well.
    std::vector<std::string> cycle = {kAutomaticPreset, kCpuCoolingPreset, kFullBlastPreset};
    cycle.insert(cycle.end(), custom.begin(), custom.end());
    return cycle;
}

std::string nextPresetInCycle(const std::string& activePreset,
                              const std::vector<std::string>& customPresetNames) {
    const std::vector<std::string> cycle = presetCycle(customPresetNames);
    auto found = std::find(cycle.begin(), cycle.end(), activePreset);
    if (found == cycle.end())
        return kAutomaticPreset;
    // The remainder wraps the last entry to the first: with one custom preset, index 3 gives (3 +
    // 1) % 4 = 0, "Automatic".
    return cycle[static_cast<size_t>(found - cycle.begin() + 1) % cycle.size()];
}
