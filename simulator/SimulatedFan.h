#pragma once

#include "transport/MachineFile.h"

#include <optional>

// One fan of the simulated Mac. Under system control the SMC's own controller drives it,
// from its minimum while the CPU is cool to its maximum when the CPU is hot, and writes the
// speed it aims at to the fan's target key as a real SMC does; forced, it heads for its
// target. Its actual speed follows with a short lag and a small ripple. A broken fan (the
// file's stall option) winds down to 0 whatever it is told.
class SimulatedFan {
  public:
    // Nothing for a fan without an actual-speed key or a readable, positive maximum. `time`
    // is the simulated time at which the file's speed was written, for its ripple.
    static std::optional<SimulatedFan> read(const MachineFile& file, int index, double time);

    // The speed the fan is heading for at this CPU temperature.
    double targetSpeed(double cpuCelsius) const;
    void advance(double seconds, double cpuCelsius);
    // Share of its maximum airflow, 0 to 1.
    double airflow() const;
    // The actual speed with its ripple at `time`, and under system control the target it was
    // last driven to, each in its key's own encoding.
    void writeTo(MachineFile& file, double time) const;

  private:
    SimulatedFan(int index, double minimum, double maximum, std::optional<double> forcedTarget, bool broken)
        : index_(index), minimum_(minimum), maximum_(maximum), forcedTarget_(forcedTarget), broken_(broken) {}

    double ripple(double time) const;
    // What the SMC's own controller aims at, forced or not.
    double systemTarget(double cpuCelsius) const;

    int index_;
    double minimum_;
    double maximum_;
    std::optional<double> forcedTarget_;
    bool broken_;
    // Without ripple: the ripple is redrawn from the time at every write.
    double speed_ = 0.0;
    // The target the SMC set in the last step, in whole RPM; nothing for a forced fan.
    std::optional<double> systemTargetWritten_;
};
