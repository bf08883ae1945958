/*
 * Turns the fan's speed into the icon's turning time and decides when a running spin must take a
 * new one.
 */
#include "desktop/StatusSpin.h"

#include <algorithm>
#include <cmath>

std::optional<double> fanSpinPeriod(const StatusDisplayValues& values, const VentrixSettings& settings) {
    if (!settings.topbarHoverSpin || values.latestIsFanless || values.latestRpm <= 0)
        return std::nullopt;
    // At least 1, so equal limits cannot divide by zero. With limits 1000 and 5000, 3000 RPM gives
    // 0.5 and 1.65 - 0.685 = 0.965 seconds.
    const double range = std::max(static_cast<double>(values.latestMaxRpm - values.latestMinRpm), 1.0);
    const double fraction = static_cast<double>(values.latestRpm - values.latestMinRpm) / range;
    return fraction >= 0 ? 1.65 - 1.37 * std::min(fraction, 1.0) : 1.65;
}

bool spinPeriodNeedsRestart(double running, double wanted) {
    // Written as a negation so that a NaN period also restarts.
    return !(std::fabs(wanted - running) < 0.08);
}
