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
    explicit HwmonSensorReader(std::string sysfsRoot = "/sys") : root_(std::move(sysfsRoot)) {}

    // Every channel that reads a plausible temperature (above 1 °C, below 135 °C), ordered by
    // driver, device and channel; a key that two devices share is kept once.
    std::vector<HwmonChannel> readChannels() const;
    std::vector<RawSMCSensor> readSensors() override;

  private:
    std::string root_;
};
