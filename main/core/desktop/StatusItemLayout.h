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
// The icon's colour while a fan has stopped, monochrome or not.
StatusColour stalledFanColour();

// Which parts the item shows, with their texts, colours and frames, and the item's length.
StatusItemDrawing layoutStatusItem(const StatusDisplayValues& values, const VentrixSettings& settings,
                                   const StatusTextMeasure& measure);
