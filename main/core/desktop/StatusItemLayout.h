#pragma once

#include "desktop/StatusDisplayValues.h"
#include "desktop/StatusItemDrawing.h"
#include "settings/VentrixSettings.h"

#include <functional>
#include <vector>

// The fitted size of a label's text in one of the item's fonts.
using StatusTextMeasure = std::function<StatusTextSize(const std::vector<StatusTextRun>&, StatusFont)>;

// The colour of a temperature: green, amber from 65 °C, red from 80 °C; the label colour
// when monochrome.
StatusColour temperatureColour(double celsius, bool monochrome);
// The icon's colour while something needs attention (a stopped fan, the failsafe, another program
// at the fans), monochrome or not: unlike any temperature's, so trouble never reads as plain heat.
StatusColour troubleColour();
// The fan glyph's colour: trouble's when there is any, else the temperature's.
StatusColour glyphTint(const StatusDisplayValues& values, const VentrixSettings& settings);

// What the item reads when it shows neither the icon nor a reading: its name.
inline constexpr const char* kStatusItemName = "Ventrix";

// Which parts the item shows, with their texts, colours and frames, and the item's length.
StatusItemDrawing layoutStatusItem(const StatusDisplayValues& values, const VentrixSettings& settings,
                                   const StatusTextMeasure& measure);
