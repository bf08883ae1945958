#pragma once

#include "LoadPattern.h"
#include "SensorRole.h"
#include "SimulatedFan.h"
#include "transport/MachineFile.h"

#include <string>
#include <vector>

// The physics of a simulated Mac: its temperatures and fan speeds, read from a machine file,
// moved on through simulated time and written back. The file is the only state, so a Mac
// read again carries on where it was left.
class SimulatedMac {
  public:
    // `time` is the simulated time, in seconds, at which the file was last written.
    SimulatedMac(const MachineFile& file, double time);

    // Moves the Mac on by `seconds` under the given load, in steps of at most half a second.
    void advance(double seconds, const LoadPattern& load);
    // Rewrites only the temperature keys, the fans' actual speeds and the targets the SMC sets.
    void writeTo(MachineFile& file) const;

    // A sensor outside the SMC that moves with it (the kernel's own, see SimulatedHwmon), by a name
    // of its own; the file never holds it.
    void addOutsideSensor(const std::string& name, SensorRole role, double celsius);
    double outsideSensorCelsius(const std::string& name) const;

    // The average of the CPU cores.
    double cpuCelsius() const;
    double time() const { return time_; }

  private:
    static constexpr double kDefaultAmbientCelsius = 25.0;

    struct Sensor {
        std::string key;
        SensorRole role;
        double celsius;
        bool inFile = true;
    };

    void step(double seconds, double loadPercent);
    // Where the cores settle under this load with the fans as they are now.
    double coreEquilibrium(double loadPercent) const;
    double airflow() const;

    double time_;
    double ambientCelsius_ = kDefaultAmbientCelsius;
    // A Mac without core sensors still has a CPU: it sits at its equilibrium.
    double corelessCelsius_;
    std::vector<Sensor> sensors_;
    std::vector<SimulatedFan> fans_;
};
