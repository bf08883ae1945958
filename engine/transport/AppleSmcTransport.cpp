/*
 * Translates SMC key reads and writes into the text files of the Linux applesmc driver.
 * find_applesmc_root picks the device folder; open() then settles the file layout, the fan count
 * and the sensor map once, and the transport keeps them for its life. After that readKey and
 * writeKey go to the files on every call, so no speed, temperature or forced flag is cached. The
 * first failed write is the only state that changes later, and writeFailure() turns it into a
 * note.
 */
#include "AppleSmcTransport.h"

#include "SysfsFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kProductNamePath = "/sys/devices/virtual/dmi/id/product_name";

// Fan keys carry one digit; the driver numbers temperatures far below this bound.
constexpr int kMaxFans = 10;
constexpr int kMaxTemperatures = 256;
// fpe2 holds 14 bits of whole RPM, and the driver refuses anything above.
constexpr long long kMaxFpe2Rpm = 0x3FFF;

// High byte first, as SMC integers are laid out: 12000 is 0x2EE0 and becomes 0x2E, 0xE0. Bits
// above the low 16 are dropped, so callers bound the value first.
std::vector<uint8_t> big_endian16(unsigned value) {
    return {static_cast<uint8_t>((value >> 8) & 0xFF), static_cast<uint8_t>(value & 0xFF)};
}

// What is known to help when the driver refuses a write with this error.
std::string write_failure_advice(int error) {
    switch (error) {
    case EIO:
        return "on Macs with a T2 chip (MacBookAir8,1, iMacPro1,1 and others) kernels without the applesmc "
               "fix "
               "for the T2's register writes fail this way: update the kernel";
    case EACCES:
    case EPERM:
        return "the engine needs root to write the driver's files: install it set-user-ID root";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "the driver's file is gone: the driver was unloaded or the SMC stopped answering";
    case EBUSY:
    case EAGAIN:
    case ETIMEDOUT:
        return "the SMC did not answer in time: try again";
    case EINVAL:
        return "the driver refused the value";
    default:
        return "";
    }
}

// The number of tempN_label files, counted from 1 until one is missing.
int count_temperature_labels(const std::string& folder) {
    // Counting stops at the first gap: with temp1, temp2 and temp4 labelled the result is 2.
    int count = 0;
    while (count < kMaxTemperatures && sysfs_exists(folder + "/temp" + std::to_string(count + 1) + "_label"))
        ++count;
    return count;
}

} // namespace

const AppleSmcLayout kAppleSmcBesideDevice{"beside-device", "output", "fan", "manual", "1", "0", false};
// Transports hold a reference to one of these two objects, and describe() tells the layouts apart
// by address, so a copy of this one would not be recognised.
const AppleSmcLayout kAppleSmcHwmonClass{"hwmon-class", "target", "pwm", "enable", "1", "2", true};

std::optional<std::string> find_applesmc_hwmon_folder(const std::string& device) {
    const std::string classFolder = device + "/hwmon";
    DIR* folder = ::opendir(classFolder.c_str());
    if (folder == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // An entry that cannot replace the current find is skipped before its name file is read.
        // An unreadable name file compares unequal below and merely rules its entry out.
        if (!name.starts_with("hwmon") || (found && name >= *found))
            continue;
        if (sysfs_read_text(classFolder + "/" + name + "/name") == "applesmc")
            found = name;
    }
    ::closedir(folder);
    if (!found)
        return std::nullopt;
    return classFolder + "/" + *found;
}

std::string applesmc_write_failure_note(const AppleSmcWriteFailure& failure) {
    std::string note = failure.file + " refused the write: " + sysfs_error_text(failure.error);
    // A missing fan name outranks the advice for the error code, since it explains the refusal
    // whatever errno says.
    if (!failure.fanHasName)
        note += "; fan " + std::to_string(failure.fan) + " has no name on the SMC either (no F" +
                std::to_string(failure.fan) +
                "ID key: \"Fan not found\", as on the MacBookPro15,1): the driver cannot drive this fan, "
                "leave it to the system";
    else if (const std::string advice = write_failure_advice(failure.error); !advice.empty())
        note += "; " + advice;
    return note;
}

std::optional<std::string> find_applesmc_root(const std::string& platformFolder,
                                              const std::string& acpiDriverFolder) {
    // The ACPI folder is searched only when the platform folder is absent.
    if (sysfs_is_folder(platformFolder))
        return platformFolder;
    DIR* folder = ::opendir(acpiDriverFolder.c_str());
    if (folder == nullptr)
        return std::nullopt;
    // The lowest name, so the choice does not depend on directory order.
    std::optional<std::string> device;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.starts_with("APP") && sysfs_is_folder(acpiDriverFolder + "/" + name) &&
            (!device || name < *device))
            device = name;
    }
    ::closedir(folder);
    if (!device)
        return std::nullopt;
    return acpiDriverFolder + "/" + *device;
}

std::optional<std::string> read_product_name() {
    std::optional<std::string> name = sysfs_read_text(kProductNamePath);
    if (!name)
        return std::nullopt;
    // sysfs text may end in a newline or padding; a name made of nothing else counts as
    // unreadable.
    while (!name->empty() && (name->back() == '\n' || name->back() == ' '))
        name->pop_back();
    if (name->empty())
        return std::nullopt;
    return name;
}

SMCStatus AppleSmcTransport::open(const std::string& device, std::unique_ptr<AppleSmcTransport>& out) {
    if (!sysfs_is_folder(device))
        return kIOReturnNoDevice;
    // Before the conversion the device's hwmon folder has no name and the files sit beside the device.
    const std::optional<std::string> hwmon = find_applesmc_hwmon_folder(device);
    // The folder here and the layout passed to the constructor both follow from hwmon, so they
    // must change together: the file names of one layout do not exist in the other's folder.
    const std::string folder = hwmon.value_or(device);
    // Fans and sensors are fixed while the driver is loaded; their values are read on every exchange.
    int fans = 0;
    // Stopping at ten keeps the indices within 0 to 9, the single digit a fan key has room for.
    while (fans < kMaxFans && sysfs_exists(folder + "/fan" + std::to_string(fans + 1) + "_input"))
        ++fans;
    std::map<std::string, int> temperatures;
    const int labels = count_temperature_labels(folder);
    for (int n = 1; n <= labels; ++n) {
        std::optional<std::string> key = sysfs_read_text(folder + "/temp" + std::to_string(n) + "_label");
        // SMC keys are four characters long, so other labels cannot name one. The map stores n
        // itself, not a running count, so skipped labels do not shift the file numbers. If two
        // labels name the same key, emplace keeps the lower n.
        if (key && key->size() == 4)
            temperatures.emplace(*key, n);
    }
    out.reset(new AppleSmcTransport(folder, hwmon ? kAppleSmcHwmonClass : kAppleSmcBesideDevice, fans,
                                    std::move(temperatures)));
    return kIOReturnSuccess;
}

AppleSmcTransport::AppleSmcTransport(std::string folder, const AppleSmcLayout& layout, int fanCount,
                                     std::map<std::string, int> temperatures)
    : SynthesisedKeyTransport(fanCount), folder_(std::move(folder)), layout_(layout),
      temperatures_(std::move(temperatures)) {}

// An empty result covers both a key this transport does not offer and one whose file could not be
// read or held a value out of range.
std::optional<AppleSmcTransport::Key> AppleSmcTransport::readKey(const std::string& key) const {
    if (key == "FNum")
        return Key{"ui8 ", {static_cast<uint8_t>(fanCount_)}};
    if (key == "FS! ") {
        std::optional<unsigned> mask = readForcedMask();
        if (!mask)
            return std::nullopt;
        return Key{"ui16", big_endian16(*mask)};
    }

    static constexpr struct {
        const char* suffix;
        // The target file has no fixed name here because it differs between the layouts; nullptr
        // sends the lookup to layout_.targetFile.
        const char* file;
    } kSpeeds[] = {{"Ac", "input"}, {"Mn", "min"}, {"Mx", "max"}, {"Tg", nullptr}};
    for (const auto& speed : kSpeeds) {
        const int fan = fanIndex(key, speed.suffix);
        if (fan < 0)
            continue;
        std::optional<long long> rpm =
            sysfs_read_number(fanFile(fan, speed.file ? speed.file : layout_.targetFile));
        // This bound must precede the shift: 0x3FFF << 2 is 0xFFFC, the largest that still fits 16
        // bits, while one RPM more would wrap to 0.
        if (!rpm || *rpm < 0 || *rpm > kMaxFpe2Rpm)
            return std::nullopt;
        // fpe2 keeps two fraction bits, so whole RPM move up by two: 2000 becomes 8000, sent as
        // 0x1F, 0x40.
        return Key{"fpe2", big_endian16(static_cast<unsigned>(*rpm) << 2)};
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
            sysfs_read_number(temperatureFile(temperature->second, "input"));
        if (!millidegrees)
            return std::nullopt;
        // sp78 counts 1/256 degree, and the file gives 1/1000 degree, hence the factor 0.256:
        // 45500 becomes 11648, or 0x2D80, which is 45.5 degrees. The clamp keeps the result within
        // a signed 16-bit value.
        const double raw = std::clamp(static_cast<double>(*millidegrees) * 0.256, -32768.0, 32767.0);
        // The mask leaves the two's complement form of a negative reading: -5000 millidegrees
        // gives -1280, sent as 0xFB00.
        return Key{"sp78", big_endian16(static_cast<unsigned>(std::lround(raw)) & 0xFFFF)};
    }
    return std::nullopt;
}

bool AppleSmcTransport::writeKey(const std::string& key, const SMCParamBlock& request) {
    // Both writable keys, the forced mask and a fan's target, are two bytes wide, so one size
    // check serves them.
    if (request.keyInfo.dataSize != 2)
        return false;
    const unsigned value = (static_cast<unsigned>(request.bytes[0]) << 8) | request.bytes[1];

    if (key == "FS! ") {
        std::optional<unsigned> current = readForcedMask();
        // A bit beyond the last fan refuses the whole request before a file is touched: with two
        // fans, value 4 leaves 1 after the shift.
        if (!current || (value >> fanCount_) != 0)
            return false;
        // The driver switches one fan per file, so only the fans whose bit changed are written.
        bool ok = true;
        for (int fan = 0; fan < fanCount_; ++fan) {
            const unsigned bit = 1u << fan;
            // The write stands left of && so that it runs even after an earlier fan failed;
            // swapped, one failure would leave the remaining fans unswitched. Going from mask 1 to
            // mask 2 releases fan 0 and forces fan 1.
            if ((value & bit) != (*current & bit))
                ok = writeFanFile(fan, modeFile(fan),
                                  (value & bit) ? layout_.forcedText : layout_.releasedText) &&
                     ok;
        }
        return ok;
    }
    if (const int fan = fanIndex(key, "Tg"); fan >= 0)
        return writeFanFile(fan, fanFile(fan, layout_.targetFile), std::to_string(value >> 2));
    return false;
}

// The first failure is kept: later writes of the same command tend to fail for the same reason.
bool AppleSmcTransport::writeFanFile(int index, const std::string& path, const std::string& text) {
    // path must lie inside folder_, because the note keeps only what follows the folder and its
    // slash. The label is read only for the failure that is kept.
    const int error = sysfs_write_text(path, text);
    if (error != 0 && !firstWriteFailure_)
        firstWriteFailure_ = AppleSmcWriteFailure{index, path.substr(folder_.size() + 1), error,
                                                  sysfs_read_text(fanFile(index, "label")).has_value()};
    return error == 0;
}

std::string AppleSmcTransport::writeFailure() const {
    return firstWriteFailure_ ? applesmc_write_failure_note(*firstWriteFailure_) : "";
}

TransportDescription AppleSmcTransport::describe() const {
    TransportDescription description{"applesmc", layout_.name, folder_, read_product_name(), {}};
    const auto add = [&](const std::string& path) {
        // The read result is passed on even when empty, so an unreadable file is still listed.
        description.files.push_back(describe_file(path, sysfs_read_text(path)));
    };
    if (&layout_ == &kAppleSmcHwmonClass)
        add(folder_ + "/name");
    for (int fan = 0; fan < fanCount_; ++fan) {
        for (const char* name : {"label", "input", "min", "max", layout_.targetFile})
            add(fanFile(fan, name));
        add(modeFile(fan));
    }
    // Counted afresh instead of taken from temperatures_, which lacks labels that are not four
    // characters long or repeat a key.
    const int labels = count_temperature_labels(folder_);
    for (int n = 1; n <= labels; ++n) {
        add(temperatureFile(n, "label"));
        add(temperatureFile(n, "input"));
    }
    add(kProductNamePath);
    return description;
}

// Bit i is fan i's forced flag; absent when any fan's flag cannot be read, so a
// release is never reported done for a fan whose state is unknown.
std::optional<unsigned> AppleSmcTransport::readForcedMask() const {
    // Without this a Mac with no fans would answer mask 0, as if it had fans and all were
    // released.
    if (fanCount_ == 0)
        return std::nullopt;
    unsigned mask = 0;
    for (int fan = 0; fan < fanCount_; ++fan) {
        std::optional<long long> mode = sysfs_read_number(modeFile(fan));
        if (!mode)
            return std::nullopt;
        // A mode of 2 shows the difference: released in the hwmon layout, forced in the other,
        // where anything but 0 counts.
        if (layout_.forcedOnlyWhenOne ? *mode == 1 : *mode != 0)
            mask |= 1u << fan;
    }
    return mask;
}

// The driver counts fans from 1; the SMC from 0.
std::string AppleSmcTransport::fanFile(int index, const char* name) const {
    return folder_ + "/fan" + std::to_string(index + 1) + "_" + name;
}

std::string AppleSmcTransport::modeFile(int index) const {
    return folder_ + "/" + layout_.modePrefix + std::to_string(index + 1) + "_" + layout_.modeSuffix;
}

// Unlike the fan helpers this takes the driver's own number, already counted from 1, and adds
// nothing.
std::string AppleSmcTransport::temperatureFile(int number, const char* name) const {
    return folder_ + "/temp" + std::to_string(number) + "_" + name;
}
