/*
 * Decides which preset, if any, a change of power source should switch to; an empty result means
 * the active preset stays.
 */
#include "settings/PowerPresetRule.h"

#include "settings/PresetName.h"

namespace {

bool presetExists(const std::string& name, const CustomPresets& customPresets) {
    // Built-in names are tested separately because the custom map does not have to contain them.
    return isBuiltInPreset(name) || customPresets.count(name) != 0;
}

} // namespace

std::optional<std::string> presetForPowerSource(bool onBattery, const VentrixSettings& settings,
                                                const CustomPresets& customPresets) {
    const std::string& wanted = onBattery ? settings.presetOnBattery : settings.presetOnAc;
    if (wanted.empty() || wanted == settings.activePreset || !presetExists(wanted, customPresets))
        return std::nullopt;
    return wanted;
}
