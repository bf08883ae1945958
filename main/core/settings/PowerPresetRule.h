#pragma once

#include "settings/FanRule.h"
#include "settings/VentrixSettings.h"

#include <optional>
#include <string>

// The preset a new power source asks for: the one set for it (battery or charger), unless
// none is set, no preset of that name exists, or it is already the active one.
std::optional<std::string> presetForPowerSource(bool onBattery, const VentrixSettings& settings,
                                                const CustomPresets& customPresets);
