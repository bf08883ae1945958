#pragma once

#include "control/HwmonChannel.h"
#include "control/SensorSource.h"

#include <string>
#include <utility>
#include <vector>

// Reads the temperature channels of the kernel's hwmon devices under a sysfs folder ("/sys",
// or a fixture tree laid out the same way), leaving out the SMC's own drivers, whose sensors
// the engine reports.
class HwmonSensorReader : public SensorSource {
  public:
    // Finding the devices costs some twenty times reading them, so a reader looks for them again
    // only after this many reads (a drive plugged in shows within half a minute of polls), or at
    // once when one it knows is gone.
    static constexpr int kReadsBetweenScans = 20;

    explicit HwmonSensorReader(std::string sysfsRoot = "/sys") : root_(std::move(sysfsRoot)) {}

    // Every channel that reads a plausible temperature (above 1 °C, below 135 °C), ordered by
    // driver, device and channel; a key that two devices share is kept once. Looks for the
    // devices afresh.
    std::vector<HwmonChannel> readChannels() const;
    std::vector<RawSMCSensor> readSensors() override;

  private:
    struct Input {
        HwmonChannel channel; // its celsius unset
        std::string path;
    };
    enum class Reading { plausible, none, gone };

    std::vector<Input> findInputs() const;
    static Reading read(const Input& input, double& celsius);
    // False when an input has gone since the devices were found.
    bool readAll(std::vector<RawSMCSensor>& sensors) const;

    std::string root_;
    std::vector<Input> inputs_;
    int readsSinceScan_ = kReadsBetweenScans;
};
