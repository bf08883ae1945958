#pragma once

#include <string>
#include <vector>

// The presets the cycle hot key steps through: the built-ins, then the custom names in
// code-point order.
std::vector<std::string> presetCycle(const std::vector<std::string>& customPresetNames);

// The preset after the active one; "Automatic" when the active one is not in the cycle.
std::string nextPresetInCycle(const std::string& activePreset,
                              const std::vector<std::string>& customPresetNames);
