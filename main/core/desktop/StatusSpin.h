#pragma once

#include "desktop/StatusDisplayValues.h"
#include "settings/VentrixSettings.h"

#include <optional>

// Seconds per turn of the spinning fan icon: 1.65 at or below the fan's minimum RPM down to
// 0.28 at or above its maximum. Nothing when the icon should stand still.
std::optional<double> fanSpinPeriod(const StatusDisplayValues& values, const VentrixSettings& settings);

// A running spin keeps turning unless the period moved enough to be seen.
bool spinPeriodNeedsRestart(double running, double wanted);
