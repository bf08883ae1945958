#pragma once

#include "TempFolder.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// A copy of a shipped machine file in a temporary folder, moved on by the real
// ventrix-simulator and read through the real fanwarden.
class SimulatedMacFixture {
  public:
    enum class Fans { System, Minimum, Maximum };

    explicit SimulatedMacFixture(const std::string& profile);

    const std::string& path() const { return path_; }
    std::string text() const { return readText(path_); }

    // Puts every fan under system control or forces it to a speed, as the engine would.
    void holdFans(Fans fans);
    void holdFan(int index, double rpm);

    // Runs `ventrix-simulator step`; the load is the file's own when none is given.
    void step(double seconds, std::optional<unsigned> load = std::nullopt);

    nlohmann::json report() const;
    // The CPU average the report gives, else (no core keys) its hottest CPU sensor.
    double cpuCelsius() const;
    // The hottest CPU sensor, which the failsafe watches.
    double hottestCpuCelsius() const;
    std::vector<double> fanSpeeds() const;
    // One number of every fan in the report, such as "max_rpm".
    std::vector<double> fanField(const char* field) const;

  private:
    TempFolder folder_;
    std::string path_;
};

// Runs ventrix-simulator with these arguments: its exit status and standard error.
struct SimulatorRun {
    int exitStatus;
    std::string err;
};
SimulatorRun runSimulator(const std::vector<std::string>& arguments);
