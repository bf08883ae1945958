#pragma once

#include <string>

// One temperature channel of a kernel hwmon device, described by what survives a reboot.
struct HwmonChannel {
    std::string driver; // the device's `name` ("coretemp", "nvme")
    std::string device; // the identity of the device it belongs to ("coretemp.0", a PCI address, a serial)
    std::string model;  // a drive's model, empty for other devices
    std::string label;  // the channel's `label`, empty when it has none
    int channel = 1;    // N of tempN_input
    double celsius = 0;
};
