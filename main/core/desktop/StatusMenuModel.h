#pragma once

#include "desktop/StatusDisplayValues.h"
#include "desktop/StatusMenuItem.h"
#include "settings/VentrixSettings.h"

#include <vector>

// The status menu's entries, top to bottom: window, telemetry, presets, top-bar
// preferences and the application commands.
std::vector<StatusMenuItem> buildStatusMenu(const StatusDisplayValues& values,
                                            const VentrixSettings& settings);

// Two menus whose items differ only in what they show (titles, tooltips, check marks,
// enabled states) can be updated item by item; any other difference needs a new menu.
bool sameMenuStructure(const std::vector<StatusMenuItem>& shown, const std::vector<StatusMenuItem>& wanted);
