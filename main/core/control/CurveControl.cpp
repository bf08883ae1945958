/*
 * Decides what speed a fan should run at and asks the engine for it only when the fan's reported
 * state is too far off. In a poll, smooth has to come before controlFan, since curves run on the
 * averages it updates. controlFan then picks the fixed speed, the curve or no forcing, and returns
 * an entry describing the choice. Two memories outlive a call: the averages, by sensor key, and
 * the temperature a curve last moved to, by fan index.
 */
#include "control/CurveControl.h"
#include "support/RpmText.h"

#include "control/BestCPUSensor.h"
#include "control/KnownFanLimits.h"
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

// printf rounding sends exact ties to the even digit by default: 62.5 gives "62".
std::string noDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}

} // namespace

// The order decides crossed limits: 1800 with minimum 2000 and maximum 1500 becomes 1500, then
// 2000. std::clamp would be undefined there.
std::int64_t clampToFanLimits(std::int64_t rpm, const RawSMCFan& fan) {
    return std::max(std::min(rpm, fan.maxRpm), fan.minRpm);
}

// The type is tested before the value is taken, so a reply with "ok" missing, 1 or "true" counts
// as refused.
bool writeAccepted(const JsonObject& reply) {
    auto ok = reply.find("ok");
    return ok != reply.end() && ok->second.is_boolean() && ok->second.get<bool>();
}

// Keeps the newest reading's weight between 0.1 and 1. At 0 an average would never leave its first
// value; at 1 it is simply the raw reading.
double CurveControl::smoothingFactor(double alpha) {
    if (alpha < 1.0)
        return std::max(alpha, 0.1);
    return 1.0; // also for NaN
}

void CurveControl::smooth(const std::vector<RawSMCSensor>& sensors, double alpha) {
    const double a = smoothingFactor(alpha);
    for (const RawSMCSensor& sensor : sensors) {
        // A sensor's first reading seeds its average, so it need not climb from zero. Later ones
        // blend in: at a = 0.3, 70 after 60 gives 63. A sensor missing from the report keeps its
        // old average.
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
    const bool forcedByRule =
        rule != fanOverrides.end() && (rule->second.mode == "Constant" || rule->second.mode == "Sensor");
    // Must precede both forcing branches, which compute their targets from these limits.
    if (forcedByRule && !hasPlausibleLimits(fan))
        return leaveToSystem(fan);
    if (rule != fanOverrides.end() && rule->second.mode == "Constant")
        return fixedSpeed(fan, rule->second);
    if (rule != fanOverrides.end() && rule->second.mode == "Sensor")
        return curve(fan, rule->second, sensors, settings);
    // Without a rule, a fan reporting Constant is shown as manual and left alone.
    if (rule == fanOverrides.end() && reportedConstant(fan))
        return {fan.mode, "Manual target: " + rpmText(fan.targetRpm), fan.targetRpm};
    return {"Auto", "System Automatic", fan.targetRpm};
}

FanControlEntry CurveControl::leaveToSystem(const RawSMCFan& fan) {
    // Forced by this rule while its limits still read: the system's own control is safer than
    // a speed nothing bounds.
    if (reportedConstant(fan))
        engine_.hwSetAuto(fan.index);
    return {"System (limits unknown)", "Fan limits cannot be read: the system drives this fan",
            fan.targetRpm};
}

std::int64_t CurveControl::driveTo(const RawSMCFan& fan, std::int64_t target, std::int64_t tolerance) {
    // The mode counts too: a fan the system drives may be near the target by chance and still
    // needs the write. The tolerance is inclusive: at 15, a reported 2015 stands for 2000, while
    // 2016 is written again.
    if (reportedConstant(fan) && std::llabs(fan.targetRpm - target) <= tolerance)
        return target;
    // After a refused write the fan keeps its reported target, so that is what the entry gets.
    return writeAccepted(engine_.hwSetConstant(fan.index, target)) ? target : fan.targetRpm;
}

FanControlEntry CurveControl::fixedSpeed(const RawSMCFan& fan, const FanRule& rule) {
    const std::int64_t target = clampToFanLimits(rule.rpm.value_or(fan.minRpm), fan);
    const std::int64_t computed = driveTo(fan, target, kConstantWriteTolerance);
    const std::string rpm = rpmText(target);
    return {"Constant (" + rpm + ")", "Fixed speed at " + rpm, computed};
}

double CurveControl::smoothedOrRaw(const RawSMCSensor& sensor) const {
    auto smoothed = smoothedTemps_.find(sensor.key);
    return smoothed != smoothedTemps_.end() ? smoothed->second : sensor.celsius;
}

CurveControl::Reading CurveControl::singleSensorReading(const std::string& key,
                                                        const std::vector<RawSMCSensor>& sensors) const {
    // The sensor asked for, falling back to the best one.
    if (auto sensor = resolveBestCPUSensor(sensors, key))
        return {{sensor->key}, sensor->name, sensor->celsius, smoothedOrRaw(*sensor)};
    // A report without sensors: the curve keeps to what the sensor read last.
    auto smoothed = smoothedTemps_.find(key);
    // The fixed temperature is what the detail line shows; the curve uses it only when this key
    // has no average yet.
    return {{key},
            kNameWithoutSensors,
            kTemperatureWithoutSensors,
            smoothed != smoothedTemps_.end() ? smoothed->second : kTemperatureWithoutSensors};
}

CurveControl::Reading CurveControl::curveReading(const FanRule& rule,
                                                 const std::vector<RawSMCSensor>& sensors,
                                                 const VentrixSettings& settings) const {
    // Past this point sensorKeys is dereferenced and its front taken, so followsSeveralSensors()
    // may hold only for a list that is set and not empty.
    if (!rule.followsSeveralSensors())
        return singleSensorReading(rule.sensorKey.value_or(settings.controlSensor), sensors);
    std::vector<const RawSMCSensor*> reported;
    for (const std::string& key : *rule.sensorKeys)
        for (const RawSMCSensor& sensor : sensors)
            if (sensor.key == key) {
                reported.push_back(&sensor);
                // One match per listed key, even if the report repeats it.
                break;
            }
    const std::string combine = rule.combine.value_or(FanRule::kCombineMax);
    if (reported.empty()) {
        Reading reading = singleSensorReading(rule.sensorKeys->front(), sensors);
        reading.keys = *rule.sensorKeys;
        reading.combine = combine;
        return reading;
    }
    Reading reading{*rule.sensorKeys, "", 0, 0, combine};
    const std::string count = std::to_string(reported.size());
    // Divides by the sensors reported, not those listed: 60 and 70 with a third missing average
    // 65. Any other combine value takes the hottest.
    if (combine == FanRule::kCombineAverage) {
        for (const RawSMCSensor* sensor : reported) {
            reading.raw += sensor->celsius / static_cast<double>(reported.size());
            reading.smoothed += smoothedOrRaw(*sensor) / static_cast<double>(reported.size());
        }
        reading.name = reported.size() == 1 ? reported.front()->name : "Average of " + count + " sensors";
        return reading;
    }
    // Compares averages, so a brief spike doesn't win: raw 90 averaging 60 loses to raw 70
    // averaging 65, and the detail line then shows 70.
    const RawSMCSensor* hottest = *std::max_element(reported.begin(), reported.end(),
                                                    [this](const RawSMCSensor* a, const RawSMCSensor* b) {
                                                        return smoothedOrRaw(*a) < smoothedOrRaw(*b);
                                                    });
    reading.raw = hottest->celsius;
    reading.smoothed = smoothedOrRaw(*hottest);
    reading.name = reported.size() == 1 ? hottest->name : hottest->name + ", hottest of " + count;
    return reading;
}

FanControlEntry CurveControl::curve(const RawSMCFan& fan, const FanRule& rule,
                                    const std::vector<RawSMCSensor>& sensors,
                                    const VentrixSettings& settings) {
    const Reading reading = curveReading(rule, sensors, settings);
    const double t = reading.smoothed;

    const double start = rule.minTemp.value_or(FanRule::kDefaultMinTemp);
    // The minimum span keeps the division below away from zero: a start of 70 with an end of 60
    // runs to 75.
    const double end = std::max(rule.maxTemp.value_or(FanRule::kDefaultMaxTemp), start + kMinimumCurveSpan);

    // Hysteresis: hold the last temperature while the reading moves less than h.
    const double h = settings.hysteresisC >= 0 ? settings.hysteresisC : 0.0;
    auto last = lastAppliedCurveTemp_.find(fan.index);
    const double lastTemp = last != lastAppliedCurveTemp_.end() ? last->second : t;
    double e = lastTemp;
    // With 60 remembered and h = 3, a fan reporting Constant stays at 60 for a reading of 62 and
    // moves at 63. A fan in another mode follows the current reading at once.
    if (std::fabs(t - lastTemp) >= h || !reportedConstant(fan)) {
        lastAppliedCurveTemp_[fan.index] = t;
        e = t;
    }

    // Linear between the ends: at 50 on a 40 to 80 curve, limits 1200 and 6000 give 1200 + 0.25 *
    // 4800 = 2400.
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
    // Converts for display only; the CurveReading below stays in °C.
    auto shown = [fahrenheit](double celsius) { return fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius; };
    const std::string unit = fahrenheit ? "°F" : "°C";
    // The detail line shows the raw reading while CurveReading carries the smoothed one, so the
    // two can differ.
    return {"Auto Curve (" + std::to_string(roundHalfAway(shown(start))) + "-" +
                std::to_string(roundHalfAway(shown(end))) + unit + ")",
            reading.name + " • " + noDecimals(shown(reading.raw)) + unit, computed,
            CurveReading{reading.keys, reading.combine, t, start, end}};
}
