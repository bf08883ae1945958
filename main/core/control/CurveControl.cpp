#include "control/CurveControl.h"
#include "support/RpmText.h"

#include "control/BestCPUSensor.h"
#include "support/Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kTemperatureWithoutSensors = 50.0;
const char* const kNameWithoutSensors = "CPU Sensor";

bool reportedConstant(const RawSMCFan& fan) {
    return fan.mode == "Constant";
}

std::string noDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}

} // namespace

std::int64_t clampToFanLimits(std::int64_t rpm, const RawSMCFan& fan) {
    return std::max(std::min(rpm, fan.maxRpm), fan.minRpm);
}

bool writeAccepted(const JsonObject& reply) {
    auto ok = reply.find("ok");
    return ok != reply.end() && ok->second.is_boolean() && ok->second.get<bool>();
}

double CurveControl::smoothingFactor(double alpha) {
    if (alpha < 1.0)
        return std::max(alpha, 0.1);
    return 1.0; // also for NaN
}

void CurveControl::smooth(const std::vector<RawSMCSensor>& sensors, double alpha) {
    const double a = smoothingFactor(alpha);
    for (const RawSMCSensor& sensor : sensors) {
        auto previous = smoothedTemps_.find(sensor.key);
        if (previous == smoothedTemps_.end())
            smoothedTemps_[sensor.key] = sensor.celsius;
        else
            previous->second = a * sensor.celsius + (1.0 - a) * previous->second;
    }
}

FanControlEntry CurveControl::controlFan(const RawSMCFan& fan, const std::vector<RawSMCSensor>& sensors,
                                         const VentrixSettings& settings, const FanOverrides& fanOverrides) {
    auto rule = fanOverrides.find(fan.index);
    if (rule != fanOverrides.end() && rule->second.mode == "Constant")
        return fixedSpeed(fan, rule->second);
    if (rule != fanOverrides.end() && rule->second.mode == "Sensor")
        return curve(fan, rule->second, sensors, settings);
    if (rule == fanOverrides.end() && reportedConstant(fan))
        return {fan.mode, "Manual target: " + rpmText(fan.targetRpm), fan.targetRpm};
    return {"Auto", "System Automatic", fan.targetRpm};
}

std::int64_t CurveControl::driveTo(const RawSMCFan& fan, std::int64_t target, std::int64_t tolerance) {
    if (reportedConstant(fan) && std::llabs(fan.targetRpm - target) <= tolerance)
        return target;
    return writeAccepted(engine_.hwSetConstant(fan.index, target)) ? target : fan.targetRpm;
}

FanControlEntry CurveControl::fixedSpeed(const RawSMCFan& fan, const FanRule& rule) {
    const std::int64_t target = clampToFanLimits(rule.rpm.value_or(fan.minRpm), fan);
    const std::int64_t computed = driveTo(fan, target, kConstantWriteTolerance);
    const std::string rpm = rpmText(target);
    return {"Constant (" + rpm + ")", "Fixed speed at " + rpm, computed};
}

FanControlEntry CurveControl::curve(const RawSMCFan& fan, const FanRule& rule,
                                    const std::vector<RawSMCSensor>& sensors,
                                    const VentrixSettings& settings) {
    // The sensor: the rule's, else the configured control sensor, falling back to the best one.
    const std::string key = rule.sensorKey.value_or(settings.controlSensor);
    std::string lookupKey = key;
    std::string name = kNameWithoutSensors;
    double raw = kTemperatureWithoutSensors;
    if (auto sensor = resolveBestCPUSensor(sensors, key)) {
        lookupKey = sensor->key;
        name = sensor->name;
        raw = sensor->celsius;
    }
    auto smoothed = smoothedTemps_.find(lookupKey);
    const double t = smoothed != smoothedTemps_.end() ? smoothed->second : raw;

    const double start = rule.minTemp.value_or(FanRule::kDefaultMinTemp);
    const double end = std::max(rule.maxTemp.value_or(FanRule::kDefaultMaxTemp), start + kMinimumCurveSpan);

    // Hysteresis: hold the last temperature while the reading moves less than h.
    const double h = settings.hysteresisC >= 0 ? settings.hysteresisC : 0.0;
    auto last = lastAppliedCurveTemp_.find(fan.index);
    const double lastTemp = last != lastAppliedCurveTemp_.end() ? last->second : t;
    double e = lastTemp;
    if (std::fabs(t - lastTemp) >= h || !reportedConstant(fan)) {
        lastAppliedCurveTemp_[fan.index] = t;
        e = t;
    }

    std::int64_t value;
    if (e <= start)
        value = fan.minRpm;
    else if (e >= end)
        value = fan.maxRpm;
    else
        value = fan.minRpm +
                roundHalfAway((e - start) / (end - start) * static_cast<double>(fan.maxRpm - fan.minRpm));
    const std::int64_t target = clampToFanLimits(value, fan);
    const std::int64_t computed = driveTo(fan, target, kCurveWriteTolerance);

    const bool fahrenheit = settings.useFahrenheit;
    auto shown = [fahrenheit](double celsius) { return fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius; };
    const std::string unit = fahrenheit ? "°F" : "°C";
    return {"Auto Curve (" + std::to_string(roundHalfAway(shown(start))) + "-" +
                std::to_string(roundHalfAway(shown(end))) + unit + ")",
            name + " • " + noDecimals(shown(raw)) + unit, computed};
}
