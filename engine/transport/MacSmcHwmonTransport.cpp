#include "MacSmcHwmonTransport.h"

#include "SysfsFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <dirent.h>

namespace {

// Fan keys carry one digit; hwmon numbers channels from 1 without gaps.
constexpr int kMaxFans = 10;
constexpr int kMaxTemperatures = 256;

// The temperature labels of the Apple-silicon device trees and the SMC keys they were given for.
// TCHP is not in the sensor catalogue, so the report leaves it out like any other key it does not know.
constexpr struct {
    const char* label;
    const char* key;
} kTemperatureLabels[] = {
    {"NAND Flash Temperature", "TH0x"},
    {"Battery Hotspot Temperature", "TB0T"},
    {"WiFi/BT Module Temperature", "TW0P"},
    {"Charge Regulator Temperature", "TCHP"},
};

std::optional<std::string> key_of_label(const std::string& label) {
    for (const auto& entry : kTemperatureLabels)
        if (label == entry.label)
            return entry.key;
    return std::nullopt;
}

// Apple-silicon SMCs keep fan speeds and temperatures as little-endian floats.
std::vector<uint8_t> float_bytes(float value) {
    std::vector<uint8_t> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// The hwmonN number of a class entry, or nothing for any other name.
std::optional<int> hwmon_number(const std::string& entry) {
    constexpr std::string_view prefix = "hwmon";
    if (!entry.starts_with(prefix) || entry.size() == prefix.size())
        return std::nullopt;
    int number = 0;
    const char* end = entry.data() + entry.size();
    auto [stop, error] = std::from_chars(entry.data() + prefix.size(), end, number);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

} // namespace

std::optional<std::string> find_hwmon_folder(const std::string& classFolder, const std::string& name) {
    DIR* folder = ::opendir(classFolder.c_str());
    if (folder == nullptr)
        return std::nullopt;
    // The class entries are links to the devices' folders; the lowest number wins, so the choice
    // does not depend on directory order.
    std::optional<int> found;
    while (const dirent* entry = ::readdir(folder)) {
        const std::optional<int> number = hwmon_number(entry->d_name);
        if (!number || (found && *number >= *found))
            continue;
        if (sysfs_read_text(classFolder + "/" + entry->d_name + "/name") == name)
            found = number;
    }
    ::closedir(folder);
    if (!found)
        return std::nullopt;
    return classFolder + "/hwmon" + std::to_string(*found);
}

std::optional<std::string> read_device_tree_model(const std::string& path) {
    std::optional<std::string> model = sysfs_read_text(path);
    if (!model)
        return std::nullopt;
    while (!model->empty() && model->back() == '\0')
        model->pop_back();
    // Anything after an inner NUL would be a second string of the property, not the model.
    model->resize(std::strlen(model->c_str()));
    if (model->empty())
        return std::nullopt;
    return model;
}

SMCStatus MacSmcHwmonTransport::open(const Files& files, std::unique_ptr<MacSmcHwmonTransport>& out) {
    if (!sysfs_is_folder(files.folder))
        return kIOReturnNoDevice;
    const auto file = [&](const std::string& name) { return files.folder + "/" + name; };

    int fans = 0;
    while (fans < kMaxFans && sysfs_exists(file("fan" + std::to_string(fans + 1) + "_input")))
        ++fans;
    // The parameter is fixed while the module is loaded, and the target files' modes follow it.
    bool writesPermitted = sysfs_read_text(files.fanControlParameter) == "Y";
    for (int fan = 1; fan <= fans; ++fan)
        writesPermitted =
            writesPermitted && sysfs_mode_allows_writes(file("fan" + std::to_string(fan) + "_target"));

    std::map<std::string, int> temperatures;
    for (int n = 1; n <= kMaxTemperatures; ++n) {
        const std::string label = file("temp" + std::to_string(n) + "_label");
        if (!sysfs_exists(label))
            break;
        if (std::optional<std::string> text = sysfs_read_text(label))
            if (std::optional<std::string> key = key_of_label(*text))
                temperatures.emplace(*key, n);
    }
    out.reset(new MacSmcHwmonTransport(files, fans, writesPermitted, std::move(temperatures)));
    return kIOReturnSuccess;
}

MacSmcHwmonTransport::MacSmcHwmonTransport(const Files& files, int fanCount, bool writesPermitted,
                                           std::map<std::string, int> temperatures)
    : SynthesisedKeyTransport(fanCount), folder_(files.folder),
      fanControlParameter_(files.fanControlParameter), modelFile_(files.modelFile),
      writesPermitted_(writesPermitted), temperatures_(std::move(temperatures)) {}

// The files open() and the key reads use: the name that found the folder, each fan's, every
// temperature label and the inputs of those that name a key, the parameter and the model.
TransportDescription MacSmcHwmonTransport::describe() const {
    TransportDescription description{"macsmc_hwmon", "hwmon-class", folder_, model(), {}};
    const auto add = [&](const std::string& path) {
        description.files.push_back(describe_file(path, sysfs_read_text(path)));
    };
    add(folder_ + "/name");
    for (int fan = 0; fan < fanCount_; ++fan)
        for (const char* name : {"label", "input", "min", "max", "target"})
            add(fanFile(fan, name));
    for (int n = 1; n <= kMaxTemperatures; ++n) {
        const std::string label = folder_ + "/temp" + std::to_string(n) + "_label";
        if (!sysfs_exists(label))
            break;
        add(label);
        if (std::optional<std::string> text = sysfs_read_text(label); text && key_of_label(*text))
            add(folder_ + "/temp" + std::to_string(n) + "_input");
    }
    add(fanControlParameter_);
    add(modelFile_);
    return description;
}

// A Mac without fans has nothing to refuse: its fan writes end as "no such fan" as anywhere else.
std::optional<std::string> MacSmcHwmonTransport::fanWriteRefusal() const {
    if (fanCount_ == 0 || writesPermitted_)
        return std::nullopt;
    return kMacSmcFanControlOffNote;
}

std::optional<MacSmcHwmonTransport::Key> MacSmcHwmonTransport::readKey(const std::string& key) const {
    if (key == "FNum")
        return Key{"ui8 ", {static_cast<uint8_t>(fanCount_)}};
    if (fanIndex(key, "Md") >= 0)
        return Key{"ui8 ", {0}};

    static constexpr struct {
        const char* suffix;
        const char* file;
    } kSpeeds[] = {{"Ac", "input"}, {"Mn", "min"}, {"Mx", "max"}, {"Tg", "target"}};
    for (const auto& speed : kSpeeds) {
        const int fan = fanIndex(key, speed.suffix);
        if (fan < 0)
            continue;
        std::optional<long long> rpm = sysfs_read_number(fanFile(fan, speed.file));
        if (!rpm || *rpm < 0)
            return std::nullopt;
        return Key{"flt ", float_bytes(static_cast<float>(*rpm))};
    }

    if (const int fan = fanIndex(key, "ID"); fan >= 0) {
        std::optional<std::string> label = sysfs_read_text(fanFile(fan, "label"));
        if (!label)
            return std::nullopt;
        // The name text follows four bytes of position data, which the driver does not show.
        const size_t length = std::min<size_t>(label->size(), 28);
        Key id{"{fds", std::vector<uint8_t>(4 + length, 0)};
        std::memcpy(id.bytes.data() + 4, label->data(), length);
        return id;
    }

    auto temperature = temperatures_.find(key);
    if (temperature != temperatures_.end()) {
        std::optional<long long> millidegrees =
            sysfs_read_number(folder_ + "/temp" + std::to_string(temperature->second) + "_input");
        if (!millidegrees)
            return std::nullopt;
        return Key{"flt ", float_bytes(static_cast<float>(static_cast<double>(*millidegrees) / 1000.0))};
    }
    return std::nullopt;
}

bool MacSmcHwmonTransport::writeKey(const std::string& key, const SMCParamBlock& request) {
    if (!writesPermitted_)
        return false;
    if (const int fan = fanIndex(key, "Md"); fan >= 0 && request.keyInfo.dataSize == 1) {
        // 1 forces nothing by itself: the driver forces a fan by the target write that follows.
        if (request.bytes[0] == 1)
            return true;
        return request.bytes[0] == 0 && writeTarget(fan, "0");
    }
    if (const int fan = fanIndex(key, "Tg"); fan >= 0 && request.keyInfo.dataSize == 4) {
        float rpm = 0;
        std::memcpy(&rpm, request.bytes, sizeof(rpm));
        // 0 would hand the fan back, which is the mode key's to do.
        if (!std::isfinite(rpm) || rpm < 1.0f || rpm > 65535.0f)
            return false;
        return writeTarget(fan, std::to_string(std::lround(rpm)));
    }
    return false;
}

bool MacSmcHwmonTransport::writeTarget(int fan, const std::string& text) {
    const int error = sysfs_write_text(fanFile(fan, "target"), text);
    if (error == 0)
        return true;
    if (!firstWriteFailure_)
        firstWriteFailure_ =
            "fan" + std::to_string(fan + 1) + "_target refused the write: " + sysfs_error_text(error) +
            (error == EINVAL ? "; the driver takes a speed within the fan's limits, or 0" : "");
    return false;
}

std::string MacSmcHwmonTransport::writeFailure() const {
    return firstWriteFailure_.value_or("");
}

// The driver counts fans from 1; the SMC from 0.
std::string MacSmcHwmonTransport::fanFile(int index, const char* name) const {
    return folder_ + "/fan" + std::to_string(index + 1) + "_" + name;
}
