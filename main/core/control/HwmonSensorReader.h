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

    // Whether an input stays open between reads. A kernel attribute read again from its start shows
    // its value of the moment, and keeping it open saves most of a read's cost; a tree whose files
    // are replaced whole (the simulated Mac's, a test's) must be opened afresh at each read.
    enum class Files { keptOpen, reopened };

    // The kernel's own /sys keeps its inputs open; any other tree reopens them.
    explicit HwmonSensorReader(std::string sysfsRoot = "/sys")
        : HwmonSensorReader(sysfsRoot, sysfsRoot == "/sys" ? Files::keptOpen : Files::reopened) {}
    HwmonSensorReader(std::string sysfsRoot, Files files) : root_(std::move(sysfsRoot)), files_(files) {}
    ~HwmonSensorReader() override;
    HwmonSensorReader(const HwmonSensorReader&) = delete;
    HwmonSensorReader& operator=(const HwmonSensorReader&) = delete;

    // Every channel that reads a plausible temperature (above 1 °C, below 135 °C), ordered by
    // driver, device and channel; a key that two devices share is kept once. Looks for the
    // devices afresh.
    std::vector<HwmonChannel> readChannels() const;
    std::vector<RawSMCSensor> readSensors() override;

  private:
    struct Input {
        HwmonChannel channel; // its celsius unset
        std::string path;
        RawSMCSensor sensor{}; // as it is shown, but for its temperatures
        int fd = -1;           // while kept open
    };
    enum class Reading { plausible, none, gone };

    std::vector<Input> findInputs() const;
    Reading read(Input& input, double& celsius) const;
    // False when an input has gone since the devices were found.
    bool readAll(std::vector<RawSMCSensor>& sensors);
    // Closes what the last scan kept open and takes the devices found now.
    void rescan();

    std::string root_;
    Files files_;
    std::vector<Input> inputs_;
    int readsSinceScan_ = kReadsBetweenScans;
};
