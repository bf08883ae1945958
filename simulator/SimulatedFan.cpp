#include "SimulatedFan.h"

#include "FanKeys.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The SMC's own controller: minimum speed up to the first temperature, maximum from the second.
constexpr double kSystemRampStartCelsius = 70.0;
constexpr double kSystemRampEndCelsius = 95.0;
// A fan settles on a new speed within a few seconds.
constexpr double kSpinLagSeconds = 0.8;
// Ripple: a fraction of the speed, slow enough to look like a real tachometer.
constexpr double kRippleShare = 0.004;
constexpr double kRipplePeriodSeconds = 3.7;
// Lets a speed go 5 % over the maximum, so the ripple is not cut off at full speed: a fan at 2000
// can show 2008.
constexpr double kOverspeedShare = 1.05;

std::optional<uint8_t> modeKeyValue(const MachineFile& file, int index) {
    const MachineFile::Key* key = file.find(fan_key("F%dMd", index));
    if (key == nullptr || key->bytes.empty())
        return std::nullopt;
    return key->bytes[0];
}

std::optional<unsigned> forcedMask(const MachineFile& file) {
    const MachineFile::Key* key = file.find("FS! ");
    if (key == nullptr || key->bytes.size() < 2)
        return std::nullopt;
    // High byte first: the bytes 01 02 give 258.
    return (static_cast<unsigned>(key->bytes[0]) << 8) | key->bytes[1];
}

} // namespace

std::optional<SimulatedFan> SimulatedFan::read(const MachineFile& file, int index, double time) {
    const std::optional<double> actual = file.number(fan_key("F%dAc", index));
    const std::optional<double> maximum = file.number(fan_key("F%dMx", index));
    // The negated comparison also refuses a maximum that is not a number. airflow divides by this
    // value.
    if (!actual || !maximum || !(*maximum > 0))
        return std::nullopt;
    const double minimum = std::clamp(file.number(fan_key("F%dMn", index)).value_or(0.0), 0.0, *maximum);

    std::optional<double> forcedTarget;
    // A forced fan without a readable target gets its minimum. A target below the minimum is kept,
    // down to 0.
    if (fan_is_forced(index, modeKeyValue(file, index), forcedMask(file)))
        forcedTarget = std::clamp(file.number(fan_key("F%dTg", index)).value_or(minimum), 0.0, *maximum);

    const bool broken = file.stalledFans().count(static_cast<unsigned>(index)) != 0;
    SimulatedFan fan(index, minimum, *maximum, forcedTarget, broken);
    fan.speed_ = std::clamp(*actual / (1.0 + fan.ripple(time)), 0.0, *maximum * kOverspeedShare);
    return fan;
}

double SimulatedFan::systemTarget(double cpuCelsius) const {
    const double heat = std::clamp(
        (cpuCelsius - kSystemRampStartCelsius) / (kSystemRampEndCelsius - kSystemRampStartCelsius), 0.0, 1.0);
    return minimum_ + heat * (maximum_ - minimum_);
}

double SimulatedFan::targetSpeed(double cpuCelsius) const {
    if (broken_)
        return 0.0;
    if (forcedTarget_)
        return *forcedTarget_;
    return systemTarget(cpuCelsius);
}

void SimulatedFan::advance(double seconds, double cpuCelsius) {
    const double target = targetSpeed(cpuCelsius);
    speed_ = target + (speed_ - target) * std::exp(-seconds / kSpinLagSeconds);
    // A broken fan's controller still asks for its speed.
    if (!forcedTarget_)
        systemTargetWritten_ = std::round(systemTarget(cpuCelsius));
}

double SimulatedFan::airflow() const {
    return std::min(speed_ / maximum_, 1.0);
}

void SimulatedFan::writeTo(MachineFile& file, double time) const {
    const double shown = std::clamp(speed_ * (1.0 + ripple(time)), 0.0, maximum_ * kOverspeedShare);
    file.setNumber(fan_key("F%dAc", index_), shown);
    // Left as it was, a target the fan was forced to before it went back reads as the system's.
    if (systemTargetWritten_)
        file.setNumber(fan_key("F%dTg", index_), *systemTargetWritten_);
}

double SimulatedFan::ripple(double time) const {
    // The 1.7 radians per index keep the fans from rippling in step.
    return kRippleShare * std::sin(2.0 * std::numbers::pi * time / kRipplePeriodSeconds + 1.7 * index_);
}
