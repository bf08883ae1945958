#pragma once

#include "control/FanControlEntry.h"
#include "fanwarden/EngineRunning.h"
#include "fanwarden/RawSMCFan.h"
#include "fanwarden/RawSMCSensor.h"
#include "settings/FanRule.h"
#include "settings/VentrixSettings.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Turns temperatures and fan rules into fan targets: smoothing, the per-fan rule and the
// write-skip tolerances. Keeps the smoothing and hysteresis memories between polls.
class CurveControl {
  public:
    static constexpr double kMinimumCurveSpan = 5.0;
    static constexpr std::int64_t kConstantWriteTolerance = 15;
    static constexpr std::int64_t kCurveWriteTolerance = 25;

    explicit CurveControl(EngineRunning& engine) : engine_(engine) {}

    // The factor actually used for a configured smoothing alpha.
    static double smoothingFactor(double alpha);
    // Folds this report's readings into the smoothed temperatures.
    void smooth(const std::vector<RawSMCSensor>& sensors, double alpha);

    // Decides one fan by its rule, writing its target when it is away from it.
    FanControlEntry controlFan(const RawSMCFan& fan, const std::vector<RawSMCSensor>& sensors,
                               const VentrixSettings& settings, const FanOverrides& fanOverrides);

    // A preset application starts every curve afresh.
    void clearCurveMemory() { lastAppliedCurveTemp_.clear(); }
    // A fan put on a new rule by hand starts its curve afresh.
    void forgetFan(std::int64_t fanIndex) { lastAppliedCurveTemp_.erase(fanIndex); }

    const std::map<std::string, double>& smoothedTemps() const { return smoothedTemps_; }
    const std::map<std::int64_t, double>& lastAppliedCurveTemp() const { return lastAppliedCurveTemp_; }

  private:
    // What a curve reads: its sensors and how they combine, their names for the detail line, the
    // raw reading shown there and the smoothed one the curve runs on.
    struct Reading {
        std::vector<std::string> keys;
        std::string name;
        double raw = 0;
        double smoothed = 0;
        std::string combine = FanRule::kCombineMax;
    };
    double smoothedOrRaw(const RawSMCSensor& sensor) const;
    // The rule's sensors combined; when none of them is reported, its first as a single sensor.
    Reading curveReading(const FanRule& rule, const std::vector<RawSMCSensor>& sensors,
                         const VentrixSettings& settings) const;
    Reading singleSensorReading(const std::string& key, const std::vector<RawSMCSensor>& sensors) const;

    // A rule never forces a fan whose limits are unknown; one it forced goes back to the system.
    FanControlEntry leaveToSystem(const RawSMCFan& fan);
    FanControlEntry fixedSpeed(const RawSMCFan& fan, const FanRule& rule);
    FanControlEntry curve(const RawSMCFan& fan, const FanRule& rule, const std::vector<RawSMCSensor>& sensors,
                          const VentrixSettings& settings);
    // Writes the target unless the fan already holds it; the target the fan now has.
    std::int64_t driveTo(const RawSMCFan& fan, std::int64_t target, std::int64_t tolerance);

    EngineRunning& engine_;
    std::map<std::string, double> smoothedTemps_;
    std::map<std::int64_t, double> lastAppliedCurveTemp_;
};

// min(max) then max(min): a fan whose minimum exceeds its maximum gets its minimum.
std::int64_t clampToFanLimits(std::int64_t rpm, const RawSMCFan& fan);
// True only for a reply whose "ok" is the boolean true.
bool writeAccepted(const JsonObject& reply);
