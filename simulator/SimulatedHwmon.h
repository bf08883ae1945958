#pragma once

#include "SensorRole.h"

#include <optional>
#include <string>
#include <vector>

// The kernel's own sensors of a simulated Mac (a processor package, a drive), which its machine
// file describes on "#hwmon" lines, a form the engine reads as comments:
//   #hwmon DRIVER|DEVICE|LABEL|ROLE|CELSIUS|SERIAL|MODEL
// DEVICE is the device's folder under /sys/devices, ROLE "package" or "drive", CELSIUS the
// reading the file starts from; SERIAL and MODEL may be empty. Their state is a sysfs tree beside
// the file (<file>.sysfs), laid out as the kernel lays out /sys, which the application reads as
// it reads /sys.
struct SimulatedHwmonChannel {
    std::string driver;
    std::string devicePath;
    std::string label;
    std::string role;
    double celsius = 0;
    std::string serial;
    std::string model;

    // Nothing for a line that is not one of ours, or one whose fields do not read.
    static std::optional<SimulatedHwmonChannel> parse(const std::string& line);
    SensorRole physics() const;
};

std::vector<SimulatedHwmonChannel> hwmonChannelsOf(const std::string& machineText);

std::string hwmonTreeOf(const std::string& machinePath);
// Takes each channel's temperature from the tree where the tree has it.
void readHwmonTree(const std::string& root, std::vector<SimulatedHwmonChannel>& channels);
// Creates or updates the tree; each reading is replaced whole, so a reader never sees half of one.
bool writeHwmonTree(const std::string& root, const std::vector<SimulatedHwmonChannel>& channels);
