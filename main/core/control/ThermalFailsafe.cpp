#include "control/ThermalFailsafe.h"
#include "support/RpmText.h"

#include <cstdlib>

namespace {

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
    if (!reference)
        return;
    const double temp = reference->celsius;

    if (settings.thermalAlertsEnabled && temp >= settings.thermalAlertTempC)
        notifications_.notifyThermalWarning(reference->name, temp, settings.thermalAlertTempC,
                                            settings.useFahrenheit);

    if (!settings.failsafeEnabled || report.fans.empty()) {
        engaged_ = false;
    } else if (!engaged_ && temp >= settings.failsafeTempC && rulesInForce) {
        engaged_ = true;
        for (const RawSMCFan& fan : report.fans)
            engine_.hwSetConstant(fan.index, fan.maxRpm);
        notifications_.notifyThermalFailsafeTriggered(temp, settings.failsafeTempC, settings.useFahrenheit);
    } else if (engaged_ && temp <= settings.failsafeTempC - kReleaseMargin) {
        engaged_ = false;
    }
}

FanControlEntry ThermalFailsafe::holdFan(const RawSMCFan& fan) {
    if (fan.mode != "Constant" || std::llabs(fan.targetRpm - fan.maxRpm) > kWriteTolerance)
        engine_.hwSetConstant(fan.index, fan.maxRpm);
    return {"Safety Failsafe (Max)", "Failsafe active (Max " + rpmText(fan.maxRpm) + ")",
            fan.maxRpm};
}
