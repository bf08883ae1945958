/*
 * Picks the preset to switch to when the power source changes, returning nothing when no switch is
 * needed or possible.
 */
#include "settings/PowerPresetRule.h"

#include <array>
#include <string_view>

namespace {

bool presetExists(const std::string& name, const CustomPresets& customPresets) {
    // Built-in presets are not looked up in the custom map, so they are matched by name here;
    // PresetCycle.cpp and PresetName.cpp spell out the same three names and must agree.
    constexpr std::array<std::string_view, 3> builtIns = {"Automatic", "Full Blast", "CPU Cooling (Sensor)"};
    for (std::string_view builtIn : builtIns)
        if (name == builtIn)
            return true;
    return customPresets.count(name) != 0;
}

} // namespace

std::optional<std::string> presetForPowerSource(bool onBattery, const VentrixSettings& settings,
                                                const CustomPresets& customPresets) {
    const std::string& wanted = onBattery ? settings.presetOnBattery : settings.presetOnAc;
    if (wanted.empty() || wanted == settings.activePreset || !presetExists(wanted, customPresets))
        return std::nullopt;
    return wanted;
}
