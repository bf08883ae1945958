/*
 * Moves a Mac's temperatures and fans through time in short slices. In each slice the cores drift
 * towards an equilibrium set by load and airflow, the followers then chase the cores' new average,
 * and the fans respond last, so their new speed cools the cores only from the next slice on.
 * Sensors from the file and from outside share one list and the same physics, but writeTo stores
 * only the file's own.
 */
#include "SimulatedMac.h"

#include "FanKeys.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kStepSeconds = 0.5;
// The cores' rise over ambient is the heat divided by the cooling, 1 without airflow and
// 1 + kAirflowCooling with every fan at its maximum.
constexpr double kIdleHeat = 27.5;
constexpr double kFullLoadHeat = 105.0;
constexpr double kAirflowCooling = 0.93;
// A CPU throttles rather than go beyond this.
constexpr double kThrottleCelsius = 100.0;
// Without fans there is only the case to carry the heat away: everything moves more slowly.
constexpr double kFanlessLagFactor = 3.0;

bool isTemperatureKey(const std::string& name, const MachineFile& file) {
    return name.size() == 4 && name[0] == 'T' && file.number(name).has_value();
}

} // namespace

SimulatedMac::SimulatedMac(const MachineFile& file, double time) : time_(time) {
    for (const auto& [name, key] : file.keys()) {
        if (!isTemperatureKey(name, file))
            continue;
        const SensorRole role = SensorRole::of(name);
        const double celsius = *file.number(name);
        // Ambient is held fixed and stays out of sensors_, so it is never written back; with
        // several such keys the last one counts.
        if (role.kind == SensorRole::Kind::Ambient)
            ambientCelsius_ = celsius;
        else
            sensors_.push_back({name, role, celsius});
    }
    const int fanCount = fan_count_from(file.number("FNum").value_or(0.0));
    for (int index = 0; index < fanCount; ++index)
        if (auto fan = SimulatedFan::read(file, index, time))
            fans_.push_back(*fan);
    corelessCelsius_ = ambientCelsius_;
}

void SimulatedMac::advance(double seconds, const LoadPattern& load) {
    while (seconds > 0) {
        const double slice = std::min(seconds, kStepSeconds);
        // The load is sampled at the start of the slice, as step moves time_ on at its end.
        // Advancing 1.25 s takes slices of 0.5, 0.5 and 0.25.
        step(slice, std::clamp(load.percentAt(time_), 0.0, 100.0));
        seconds -= slice;
    }
}

void SimulatedMac::step(double seconds, double loadPercent) {
    const double lagFactor = fans_.empty() ? kFanlessLagFactor : 1.0;
    const double equilibrium = coreEquilibrium(loadPercent);
    // Must be set before cpuCelsius below, which returns it when there are no cores.
    corelessCelsius_ = equilibrium;
    for (Sensor& sensor : sensors_)
        if (sensor.role.kind == SensorRole::Kind::Core) {
            // The share of the gap to the target that remains after the slice: with a lag of 6 s,
            // 0.5 s leaves about 0.92, so 10 degrees become 9.2. The exponential cannot overshoot,
            // however short the lag.
            const double settle = std::exp(-seconds / (sensor.role.lagSeconds * lagFactor));
            const double target = equilibrium + sensor.role.offsetCelsius;
            sensor.celsius = target + (sensor.celsius - target) * settle;
        }

    const double cpu = cpuCelsius();
    for (Sensor& sensor : sensors_)
        if (sensor.role.kind == SensorRole::Kind::Follower) {
            const double settle = std::exp(-seconds / (sensor.role.lagSeconds * lagFactor));
            // With ambient 25, CPU 75, share 0.3 and no offset, the target is 40.
            const double target =
                ambientCelsius_ + sensor.role.share * (cpu - ambientCelsius_) + sensor.role.offsetCelsius;
            sensor.celsius = target + (sensor.celsius - target) * settle;
        }

    for (SimulatedFan& fan : fans_)
        fan.advance(seconds, cpu);
    time_ += seconds;
}

// At ambient 25 and full load, no airflow would give 130, capped at 100; full airflow gives 25 +
// 105 / 1.93, about 79.4.
double SimulatedMac::coreEquilibrium(double loadPercent) const {
    const double heat = kIdleHeat + (kFullLoadHeat - kIdleHeat) * loadPercent / 100.0;
    const double cooling = 1.0 + kAirflowCooling * airflow();
    return std::min(ambientCelsius_ + heat / cooling, kThrottleCelsius);
}

double SimulatedMac::airflow() const {
    // Also keeps the average below from dividing by zero.
    if (fans_.empty())
        return 0.0;
    double sum = 0.0;
    for (const SimulatedFan& fan : fans_)
        sum += fan.airflow();
    return sum / static_cast<double>(fans_.size());
}

double SimulatedMac::cpuCelsius() const {
    double sum = 0.0;
    int cores = 0;
    for (const Sensor& sensor : sensors_)
        if (sensor.role.kind == SensorRole::Kind::Core) {
            sum += sensor.celsius;
            ++cores;
        }
    return cores == 0 ? corelessCelsius_ : sum / cores;
}

// Joins the list that step moves, so a Core role would count in the CPU average, while an Ambient
// one would stand still.
void SimulatedMac::addOutsideSensor(const std::string& name, SensorRole role, double celsius) {
    sensors_.push_back({name, role, celsius, false});
}

double SimulatedMac::outsideSensorCelsius(const std::string& name) const {
    // A file key of the same name is passed over; an unknown name gives 0.0, just as a reading of
    // zero does.
    for (const Sensor& sensor : sensors_)
        if (!sensor.inFile && sensor.key == name)
            return sensor.celsius;
    return 0.0;
}

void SimulatedMac::writeTo(MachineFile& file) const {
    for (const Sensor& sensor : sensors_)
        if (sensor.inFile)
            file.setNumber(sensor.key, sensor.celsius);
    for (const SimulatedFan& fan : fans_)
        fan.writeTo(file, time_);
}
