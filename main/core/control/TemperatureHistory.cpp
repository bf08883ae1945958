/*
 * Turns each report into one sample of temperature and fan speed, kept in a bounded list that
 * drops its oldest entries first.
 */
#include "control/TemperatureHistory.h"

#include "control/BestCPUSensor.h"
#include "support/Rounding.h"

#include <algorithm>

void TemperatureHistory::record(const RawSMCResponse& report, const VentrixSettings& settings, double now) {
    const auto sensor = resolveBestCPUSensor(report.sensors, settings.topbarSensor);
    if (!sensor)
        return;
    auto fan = std::find_if(report.fans.begin(), report.fans.end(),
                            [&](const RawSMCFan& f) { return f.index == settings.topbarFan; });
    // An index matching no fan falls back to the first; without fans the speed is recorded as 0.
    if (fan == report.fans.end())
        fan = report.fans.begin();
    const std::int64_t rpm = fan != report.fans.end() ? fan->actualRpm : 0;

    // Keeps tenths of a degree: 48.26 becomes 482.6, then 483, then 48.3.
    samples_.push_back({now, static_cast<double>(roundHalfAway(sensor->celsius * 10.0)) / 10.0, rpm});
    if (samples_.size() > static_cast<size_t>(maxHistorySamples))
        samples_.erase(samples_.begin(), samples_.end() - maxHistorySamples);
}
