#include "control/HwmonSensorReader.h"

#include "control/HwmonSensorNaming.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The text of what a read returned, without the whitespace around it; nothing when it is empty.
std::optional<std::string> trimmed(const char* buffer, ssize_t size) {
    if (size <= 0)
        return std::nullopt;
    const std::string text(buffer, static_cast<size_t>(size));
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos)
        return std::nullopt;
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

bool meansGone(int error) {
    return error == ENOENT || error == ENODEV || error == ENXIO;
}

// A sysfs attribute's text without its line feed and the padding NVMe model strings carry;
// nothing when it cannot be read (an attribute whose read fails, -ENODATA included). `gone` tells
// a file that is not there from one that reads nothing.
std::optional<std::string> attribute(const fs::path& path, bool* gone = nullptr) {
    // Plain reads: a stream would throw on the read error a sensor gives when it has no data.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (gone != nullptr)
        *gone = fd < 0 && meansGone(errno);
    if (fd < 0)
        return std::nullopt;
    char buffer[256];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return trimmed(buffer, size);
}

std::optional<double> celsiusOf(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long long millidegrees = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return std::nullopt;
    const double celsius = static_cast<double>(millidegrees) / 1000.0;
    if (!(celsius > 1.0 && celsius < 135.0))
        return std::nullopt;
    return celsius;
}

// What the device a hwmon folder belongs to is, whatever hwmonN the kernel gave it this boot:
// its serial where it has one (an NVMe controller, whose nvmeN follows probe order), or its world
// wide identifier (a SATA drive, whose SCSI address follows the ports' probe order), else the
// name of the `device` link's target (a PCI address, a platform device such as "coretemp.0").
// Devices without one are virtual.
// A SATA drive's identifier pads its fields with runs of spaces.
std::string withSingleSpaces(const std::string& text) {
    std::string single;
    for (char c : text)
        if (c != ' ' || single.empty() || single.back() != ' ')
            single += c;
    return single;
}

struct DeviceIdentity {
    std::string identity = "virtual";
    std::string model;
};

DeviceIdentity deviceOf(const fs::path& hwmon) {
    DeviceIdentity device;
    std::error_code error;
    const fs::path target = fs::canonical(hwmon / "device", error);
    if (error)
        return device;
    if (auto serial = attribute(target / "serial"))
        device.identity = *serial;
    else if (auto wwid = attribute(target / "wwid"))
        device.identity = withSingleSpaces(*wwid);
    else
        device.identity = target.filename().string();
    device.model = attribute(target / "model").value_or("");
    return device;
}

// N of "tempN_input", or nothing for any other file.
std::optional<int> temperatureChannel(const std::string& file) {
    constexpr std::string_view prefix = "temp", suffix = "_input";
    if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0 ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 4)
        return std::nullopt;
    return std::stoi(digits);
}

bool isSMCDriver(const std::string& driver) {
    return driver == "applesmc" || driver == "macsmc_hwmon";
}

// The entries of a folder, none when it cannot be listed; never throws, as sysfs folders may go
// while they are read (a drive removed).
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

} // namespace

std::vector<HwmonSensorReader::Input> HwmonSensorReader::findInputs() const {
    std::vector<Input> inputs;
    // Each class entry is a link into /sys/devices; following it reaches the device's own folder.
    for (const fs::path& entry : entriesOf(fs::path(root_) / "class" / "hwmon")) {
        // Read where the link leads: an hwmonN that a new device takes over later is another path.
        std::error_code error;
        const fs::path hwmon = fs::canonical(entry, error);
        if (error)
            continue;
        const auto driver = attribute(hwmon / "name");
        if (!driver || isSMCDriver(*driver))
            continue;
        const DeviceIdentity device = deviceOf(hwmon);
        for (const fs::path& file : entriesOf(hwmon))
            if (const auto channel = temperatureChannel(file.filename().string())) {
                const std::string label = "temp" + std::to_string(*channel) + "_label";
                inputs.push_back({HwmonChannel{*driver, device.identity, device.model,
                                               attribute(hwmon / label).value_or(""), *channel, 0.0},
                                  file.string()});
            }
    }
    // In an order no renumbering changes: a package before its cores, core 2 before core 10.
    std::stable_sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
        return std::tie(a.channel.driver, a.channel.device, a.channel.channel, a.channel.label) <
               std::tie(b.channel.driver, b.channel.device, b.channel.channel, b.channel.label);
    });
    std::set<std::string> seen;
    std::erase_if(inputs,
                  [&](const Input& input) { return !seen.insert(hwmonSensorKey(input.channel)).second; });
    return inputs;
}

HwmonSensorReader::~HwmonSensorReader() {
    for (const Input& input : inputs_)
        if (input.fd >= 0)
            ::close(input.fd);
}

void HwmonSensorReader::rescan() {
    for (const Input& input : inputs_)
        if (input.fd >= 0)
            ::close(input.fd);
    inputs_ = findInputs();
    for (Input& input : inputs_)
        input.sensor = hwmonSensor(input.channel);
}

HwmonSensorReader::Reading HwmonSensorReader::read(Input& input, double& celsius) const {
    std::optional<std::string> text;
    if (files_ == Files::reopened) {
        bool gone = false;
        text = attribute(input.path, &gone);
        if (gone)
            return Reading::gone;
    } else {
        if (input.fd < 0)
            input.fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (input.fd < 0)
            return meansGone(errno) ? Reading::gone : Reading::none;
        char buffer[256];
        const ssize_t size = ::pread(input.fd, buffer, sizeof buffer, 0);
        // A device removed leaves its open attributes answering ENODEV.
        if (size < 0 && meansGone(errno))
            return Reading::gone;
        text = trimmed(buffer, size);
    }
    const auto value = text ? celsiusOf(*text) : std::nullopt;
    if (!value)
        return Reading::none;
    celsius = *value;
    return Reading::plausible;
}

std::vector<HwmonChannel> HwmonSensorReader::readChannels() const {
    std::vector<HwmonChannel> channels;
    for (Input& input : findInputs()) {
        HwmonChannel channel = input.channel;
        if (read(input, channel.celsius) == Reading::plausible)
            channels.push_back(std::move(channel));
        if (input.fd >= 0)
            ::close(input.fd);
    }
    return channels;
}

bool HwmonSensorReader::readAll(std::vector<RawSMCSensor>& sensors) {
    for (Input& input : inputs_) {
        double celsius = 0;
        const Reading reading = read(input, celsius);
        if (reading == Reading::gone)
            return false;
        if (reading == Reading::plausible) {
            sensors.push_back(input.sensor);
            setTemperature(sensors.back(), celsius);
        }
    }
    return true;
}

std::vector<RawSMCSensor> HwmonSensorReader::readSensors() {
    if (readsSinceScan_++ >= kReadsBetweenScans) {
        rescan();
        readsSinceScan_ = 1;
    }
    std::vector<RawSMCSensor> sensors;
    if (!readAll(sensors)) {
        rescan();
        readsSinceScan_ = 1;
        sensors.clear();
        readAll(sensors);
    }
    return sensors;
}
