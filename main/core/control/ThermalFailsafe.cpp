/*
 * Turns each report into a latch that says whether the fans must run at maximum, and writes that
 * maximum to them. evaluate picks the reference sensor, raises the alert and flips the latch;
 * holdFan then serves one fan at a time, and both write through boost. evaluate writes to the fans
 * only on the report that engages, so on later reports holding the speed depends on holdFan.
 */
#include "control/ThermalFailsafe.h"
#include "control/CurveControl.h"
#include "support/RpmText.h"

#include <cstdlib>

namespace {

// The result points into the given vector, so it lasts only as long as that vector stays
// unchanged; it is null when no sensor matches.
const RawSMCSensor* hottest(const std::vector<RawSMCSensor>& sensors, bool cpuOnly) {
    const RawSMCSensor* found = nullptr;
    for (const RawSMCSensor& sensor : sensors)
        if ((!cpuOnly || sensor.group == "CPU") && (found == nullptr || sensor.celsius > found->celsius))
            found = &sensor;
    return found;
}

} // namespace

std::optional<RawSMCSensor> ThermalFailsafe::thermalReference(const std::vector<RawSMCSensor>& sensors) {
    const RawSMCSensor* reference = hottest(sensors, true);
    if (reference == nullptr)
        reference = hottest(sensors, false);
    if (reference == nullptr)
        return std::nullopt;
    return *reference;
}

void ThermalFailsafe::evaluate(const RawSMCResponse& report, const VentrixSettings& settings,
                               bool rulesInForce) {
    const std::optional<RawSMCSensor> reference = thermalReference(report.sensors);
    // Without a reading the latch keeps its state: an engaged failsafe stays engaged.
    if (!reference)
        return;
    const double temp = reference->celsius;

    if (settings.thermalAlertsEnabled && temp >= settings.thermalAlertTempC)
        notifications_.notifyThermalWarning(reference->name, temp, settings.thermalAlertTempC,
                                            settings.useFahrenheit);

    // rulesInForce counts only for engaging; once engaged, the latch does not look at it again.
    if (!settings.failsafeEnabled || report.fans.empty()) {
        engaged_ = false;
    } else if (!engaged_ && temp >= settings.failsafeTempC && rulesInForce) {
        engaged_ = true;
        bool everyFanAtMaximum = true;
        // boost stands first in the condition so that each fan is written even after an earlier
        // one failed; the other order would short-circuit and skip the rest.
        for (const RawSMCFan& fan : report.fans)
            everyFanAtMaximum = boost(fan, maximumFor(fan)) && everyFanAtMaximum;
        notifications_.notifyThermalFailsafeTriggered(temp, settings.failsafeTempC, settings.useFahrenheit,
                                                      everyFanAtMaximum);
    } else if (engaged_ && temp <= settings.failsafeTempC - kReleaseMargin) {
        // With a threshold of 95 the failsafe engages at 95 and releases at 89 or below. In
        // between the latch stays as it is, so a reading wavering around 95 does not toggle the
        // fans.
        engaged_ = false;
    }
}

std::optional<std::int64_t> ThermalFailsafe::maximumFor(const RawSMCFan& fan) const {
    if (hasPlausibleLimits(fan))
        return fan.maxRpm;
    return limits_.highestMaximum(fan.index);
}

bool ThermalFailsafe::boost(const RawSMCFan& fan, std::optional<std::int64_t> maximum) {
    if (maximum && writeAccepted(engine_.hwSetConstant(fan.index, *maximum)))
        return true;
    // Left forced below its maximum, a hot fan would stay there.
    if (fan.mode == "Constant")
        engine_.hwSetAuto(fan.index);
    return false;
}

FanControlEntry ThermalFailsafe::holdFan(const RawSMCFan& fan) {
    const std::optional<std::int64_t> maximum = maximumFor(fan);
    // A fan already forced close to its maximum is not written again: for a maximum of 6000,
    // targets from 5950 to 6050 count as held.
    const bool held =
        maximum && fan.mode == "Constant" && std::llabs(fan.targetRpm - *maximum) <= kWriteTolerance;
    // Both conditions can be true only when a maximum is known, which is what makes reading
    // *maximum valid here.
    if (held || boost(fan, maximum))
        return {"Safety Failsafe (Max)", "Failsafe active (Max " + rpmText(*maximum) + ")", *maximum};
    return {"Safety Failsafe (System)",
            maximum ? "Failsafe active: the maximum was refused, so the system drives this fan"
                    : "Failsafe active: maximum unknown, so the system drives this fan",
            fan.targetRpm};
}
