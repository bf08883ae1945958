/*
 * Turns a hwmon channel into the sensor record the rest of the application shows. The driver name
 * picks group, icon and leading word from a table; the model or that word is joined with a tidied
 * label to form the name. The key is built separately from the raw fields, so changing display
 * wording leaves keys alone.
 */
#include "control/HwmonSensorNaming.h"

#include <array>
#include <cctype>
#include <cmath>

namespace {

constexpr const char* kKeyPrefix = "hwmon/";

struct DriverKind {
    const char* driverPrefix;
    const char* group;
    const char* icon;
    const char* word; // what the name starts with; drives start with their model instead
};

// Matched by prefix and in order, first hit wins, so a longer prefix must stand before a shorter
// one that begins it.
const std::array<DriverKind, 13> kDriverKinds = {{
    {"coretemp", "CPU", "cpu", "CPU"},
    {"k10temp", "CPU", "cpu", "CPU"},
    {"k8temp", "CPU", "cpu", "CPU"},
    {"zenpower", "CPU", "cpu", "CPU"},
    {"nvme", "Storage", "ssd", "Drive"},
    {"drivetemp", "Storage", "ssd", "Drive"},
    {"amdgpu", "GPU", "gpu", "GPU"},
    {"radeon", "GPU", "gpu", "GPU"},
    {"nouveau", "GPU", "gpu", "GPU"},
    {"i915", "GPU", "gpu", "GPU"},
    {"iwlwifi", "Wireless", "wifi", "Wi-Fi"}, // "iwlwifi_1" on newer kernels
    {"ath10k", "Wireless", "wifi", "Wi-Fi"},
    {"ath11k", "Wireless", "wifi", "Wi-Fi"},
}};
constexpr DriverKind kOtherDriver = {"", "System", "laptop", ""};

// As the engine reports its readings: to a tenth of a degree.
double tenths(double value) {
    return std::round(value * 10) / 10;
}

const DriverKind& kindOf(const std::string& driver) {
    for (const DriverKind& kind : kDriverKinds)
        if (driver.rfind(kind.driverPrefix, 0) == 0)
            return kind;
    return kOtherDriver;
}

// "Package id 0" is the package of a one-socket machine; "edge" reads better as "Edge".
std::string labelText(const HwmonChannel& channel) {
    std::string label = channel.label;
    if (label == "Package id 0")
        return "Package";
    if (label.rfind("Package id ", 0) == 0)
        return "Package " + label.substr(11);
    if (label == "Composite")
        return ""; // an NVMe drive's own temperature
    // An unlabelled second NVMe channel is thus "2", giving "Drive 2" when the model is empty; the
    // first adds nothing.
    if (label.empty())
        return channel.channel == 1 ? "" : std::to_string(channel.channel);
    // The cast matters: toupper is undefined for a negative char, which a non-ASCII byte can be.
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    return label;
}

std::string joined(const std::string& first, const std::string& second) {
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    return first + " " + second;
}

} // namespace

std::string hwmonSensorKey(const HwmonChannel& channel) {
    const std::string label =
        channel.label.empty() ? "temp" + std::to_string(channel.channel) : channel.label;
    return kKeyPrefix + channel.driver + "/" + channel.device + "/" + label;
}

RawSMCSensor hwmonSensor(const HwmonChannel& channel) {
    const DriverKind& kind = kindOf(channel.driver);
    const std::string start = !channel.model.empty() ? channel.model : kind.word;
    // An unknown driver with neither model nor label would otherwise end up with an empty name on
    // channel 1.
    const std::string name = start.empty() && channel.label.empty()
                                 ? "Temperature " + std::to_string(channel.channel)
                                 : joined(start, labelText(channel));
    RawSMCSensor sensor{
        hwmonSensorKey(channel), name + " (" + channel.driver + ")", kind.group, kind.icon, "hwmon", 0, 0};
    setTemperature(sensor, channel.celsius);
    return sensor;
}

void setTemperature(RawSMCSensor& sensor, double celsius) {
    sensor.celsius = tenths(celsius);
    // Converted from the rounded Celsius so both figures agree: 45.04 becomes 45.0 and 113.0, not
    // 113.1.
    sensor.fahrenheit = tenths(sensor.celsius * 1.8 + 32);
}
