#pragma once

#include "desktop/StatusDisplayValues.h"
#include "desktop/StatusMenuItem.h"
#include "settings/VentrixSettings.h"

#include <vector>

// The status menu's entries, top to bottom: window, telemetry, presets, top-bar
// preferences and the application commands.
std::vector<StatusMenuItem> buildStatusMenu(const StatusDisplayValues& values,
                                            const VentrixSettings& settings);
