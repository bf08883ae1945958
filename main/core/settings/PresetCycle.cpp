/*
 * Builds the hot key's preset order afresh on each call and steps through it by position, so added
 * or removed custom presets take effect at the next step.
 */
#include "settings/PresetCycle.h"

#include <algorithm>

std::vector<std::string> presetCycle(const std::vector<std::string>& customPresetNames) {
    std::vector<std::string> custom = customPresetNames;
    std::sort(custom.begin(), custom.end()); // UTF-8 byte order is code-point order
    std::vector<std::string> cycle = {"Automatic", "CPU Cooling (Sensor)", "Full Blast"};
    cycle.insert(cycle.end(), custom.begin(), custom.end());
    return cycle;
}

std::string nextPresetInCycle(const std::string& activePreset,
                              const std::vector<std::string>& customPresetNames) {
    const std::vector<std::string> cycle = presetCycle(customPresetNames);
    auto found = std::find(cycle.begin(), cycle.end(), activePreset);
    if (found == cycle.end())
        return "Automatic";
    // Wraps at the end: with two custom presets the cycle has five entries, so index 4 gives 5 % 5
    // = 0, "Automatic". The built-ins keep the size above zero.
    return cycle[static_cast<size_t>(found - cycle.begin() + 1) % cycle.size()];
}
