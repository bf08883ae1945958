#pragma once

#include "desktop/StatusDisplayValues.h"
#include "settings/VentrixSettings.h"

#include <string>

// The top-bar readout as text, for panels that draw an item's label in their own font and
// colour: the same parts the drawn readout shows, on one line; empty when only the icon shows.
std::string statusLabel(const StatusDisplayValues& values, const VentrixSettings& settings);

// The widest label the item takes with these settings on this Mac, so the panel keeps one width.
std::string statusLabelGuide(const StatusDisplayValues& values, const VentrixSettings& settings);

// The readings shown on hover: the chosen fan and its RPM, the chosen sensor and its
// temperature, and the active preset, one a line.
std::string statusToolTip(const StatusDisplayValues& values);
