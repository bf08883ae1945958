/*
 * Turns the "#hwmon" lines of a machine file into channels and keeps their temperatures in a tree
 * of small files shaped like /sys. Parsed lines form a list; readHwmonTree overlays the readings
 * the tree already holds, and writeHwmonTree creates what is absent and replaces the readings.
 * Both derive the hwmon and channel numbers from the order of the list, so they must get the same
 * channels in the same order, or a reading lands in another channel's place.
 */
#include "SimulatedHwmon.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "#hwmon ";

std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, '|'))
        fields.push_back(field);
    // std::getline yields no last field when the text ends in a separator: "a|b|" needs this to
    // give a, b and an empty field. Without it a line with an empty MODEL would have six fields
    // and be refused.
    if (!text.empty() && text.back() == '|')
        fields.emplace_back();
    return fields;
}

// Written beside and renamed over, so a reader sees the old reading or the new one.
bool replaceFile(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".new");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << text))
            return false;
    }
    // Leaving the block closed the stream, so its buffer goes out before the rename.
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

bool writeIfMissing(const fs::path& path, const std::string& text) {
    return fs::exists(path) || replaceFile(path, text);
}

bool linkIfMissing(const fs::path& target, const fs::path& link) {
    std::error_code error;
    // Tests the link itself, not its target, so a link that leads nowhere still counts as there.
    if (fs::is_symlink(link))
        return true;
    fs::create_directory_symlink(target, link, error);
    return !error;
}

// Each device, in the order the file names them first, with its channels numbered from 1.
struct DevicePlace {
    int hwmon;
    int channel;
};

std::vector<DevicePlace> placesOf(const std::vector<SimulatedHwmonChannel>& channels) {
    std::map<std::string, std::pair<int, int>> devices; // device: hwmon number, channels so far
    std::vector<DevicePlace> places;
    for (const SimulatedHwmonChannel& channel : channels) {
        // The size is taken before the insertion, so devices number from 0; a known device keeps
        // its entry. Devices A, B, A give hwmon 0 channel 1, hwmon 1 channel 1, hwmon 0 channel 2.
        auto [found, added] = devices.try_emplace(channel.driver + "|" + channel.devicePath,
                                                  static_cast<int>(devices.size()), 0);
        places.push_back({found->second.first, ++found->second.second});
    }
    return places;
}

fs::path hwmonFolder(const std::string& root, const SimulatedHwmonChannel& channel, int number) {
    return fs::path(root) / "devices" / channel.devicePath / "hwmon" / ("hwmon" + std::to_string(number));
}

std::string inputName(int channel) {
    return "temp" + std::to_string(channel) + "_input";
}

} // namespace

std::optional<SimulatedHwmonChannel> SimulatedHwmonChannel::parse(const std::string& line) {
    if (line.rfind(kPrefix, 0) != 0)
        return std::nullopt;
    const std::vector<std::string> fields = fieldsOf(line.substr(std::string(kPrefix).size()));
    // Joining a path that starts with '/' would replace the root, and ".." could climb out of it.
    if (fields.size() != 7 || fields[0].empty() || fields[1].empty() ||
        fields[1].find("..") != std::string::npos || fields[1].front() == '/' ||
        (fields[3] != "package" && fields[3] != "drive"))
        return std::nullopt;
    char* end = nullptr;
    const double celsius = std::strtod(fields[4].c_str(), &end);
    // For an empty field *end is already the terminator, so emptiness needs its own test; strtod
    // also accepts "inf" and "nan", which isfinite refuses.
    if (fields[4].empty() || *end != '\0' || !std::isfinite(celsius))
        return std::nullopt;
    return SimulatedHwmonChannel{fields[0], fields[1], fields[2], fields[3], celsius, fields[5], fields[6]};
}

// A package runs a little above the cores' average, as its hottest core does; a drive warms
// slowly with a share of the processor's heat.
SensorRole SimulatedHwmonChannel::physics() const {
    if (role == "package")
        return {SensorRole::Kind::Follower, 1.0, 6.0, 2.0};
    return {SensorRole::Kind::Follower, 0.3, 60.0, 0.0};
}

std::vector<SimulatedHwmonChannel> hwmonChannelsOf(const std::string& machineText) {
    std::vector<SimulatedHwmonChannel> channels;
    std::istringstream in(machineText);
    for (std::string line; std::getline(in, line);)
        if (auto channel = SimulatedHwmonChannel::parse(line))
            channels.push_back(*channel);
    return channels;
}

std::string hwmonTreeOf(const std::string& machinePath) {
    return machinePath + ".sysfs";
}

void readHwmonTree(const std::string& root, std::vector<SimulatedHwmonChannel>& channels) {
    const std::vector<DevicePlace> places = placesOf(channels);
    for (size_t i = 0; i < channels.size(); ++i) {
        std::ifstream in(hwmonFolder(root, channels[i], places[i].hwmon) / inputName(places[i].channel));
        long long millidegrees = 0;
        // A missing or unreadable number leaves the channel's temperature as it came in; 45500
        // becomes 45.5.
        if (in >> millidegrees)
            channels[i].celsius = static_cast<double>(millidegrees) / 1000.0;
    }
}

bool writeHwmonTree(const std::string& root, const std::vector<SimulatedHwmonChannel>& channels) {
    const std::vector<DevicePlace> places = placesOf(channels);
    // Once false it stays false; the later calls stand before the && so that they still run after
    // a failure.
    bool written = true;
    std::error_code error;
    fs::create_directories(fs::path(root) / "class" / "hwmon", error);
    for (size_t i = 0; i < channels.size(); ++i) {
        const SimulatedHwmonChannel& channel = channels[i];
        const std::string name = "hwmon" + std::to_string(places[i].hwmon);
        const fs::path device = fs::path(root) / "devices" / channel.devicePath;
        const fs::path hwmon = hwmonFolder(root, channel, places[i].hwmon);
        fs::create_directories(hwmon, error);
        written = !error && written;
        // Links resolve from the folder that holds them: for device a/b, three steps up from
        // a/b/hwmon/hwmon0 is a, then b.
        written = linkIfMissing(fs::path("../../..") / device.filename(), hwmon / "device") && written;
        written = linkIfMissing(fs::path("../../devices") / channel.devicePath / "hwmon" / name,
                                fs::path(root) / "class" / "hwmon" / name) &&
                  written;
        // Name, serial, model and label are written once: an existing file keeps its contents even
        // if the channel's text differs.
        written = writeIfMissing(hwmon / "name", channel.driver + "\n") && written;
        if (!channel.serial.empty())
            written = writeIfMissing(device / "serial", channel.serial + "\n") && written;
        if (!channel.model.empty())
            written = writeIfMissing(device / "model", channel.model + "\n") && written;
        const std::string stem = "temp" + std::to_string(places[i].channel);
        if (!channel.label.empty())
            written = writeIfMissing(hwmon / (stem + "_label"), channel.label + "\n") && written;
        // Rounded to whole millidegrees: 42.1236 becomes 42124.
        written = replaceFile(hwmon / inputName(places[i].channel),
                              std::to_string(std::llround(channel.celsius * 1000.0)) + "\n") &&
                  written;
    }
    return written;
}
