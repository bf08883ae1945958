#pragma once

#include "SynthesisedKeyTransport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where the kernel's macsmc_hwmon driver (the SMC of Apple-silicon Macs) is found: its hwmon class
// folder is the one whose `name` reads macsmc_hwmon, whatever its number.
inline constexpr const char* kHwmonClassFolder = "/sys/class/hwmon";
inline constexpr const char* kMacSmcHwmonName = "macsmc_hwmon";
inline constexpr const char* kMacSmcFanControlParameter = "/sys/module/macsmc_hwmon/parameters/fan_control";
inline constexpr const char* kDeviceTreeModelFile = "/sys/firmware/devicetree/base/model";

// The reply note of every fan write while the driver takes none.
inline constexpr const char* kMacSmcFanControlOffNote =
    "the kernel's macsmc_hwmon driver allows fan control only with fan_control=1";

// The hwmonN entry of the class folder whose `name` file reads the name (the lowest N when several
// do); only the `name` files are read.
std::optional<std::string> find_hwmon_folder(const std::string& classFolder, const std::string& name);

// The model text of the device tree ("Apple MacBook Air (13-inch, M2, 2022)"), its final NUL dropped.
std::optional<std::string> read_device_tree_model(const std::string& path);

// Answers exchange blocks from the macsmc_hwmon driver's files. The driver names its channels by
// label, not by SMC key, so the keys the engine needs are synthesised: the fan keys from fanN_*, and
// the temperature keys of the labels the Apple device trees use. Power, voltage and current channels,
// and temperatures whose label names no key, are left out.
//
// The driver forces a fan by a write of a speed within its limits to fanN_target and hands it back by
// a write of 0; it takes none unless the module was loaded with fan_control=1, which then makes the
// target files writable. It shows no fan mode: fanN_target reads the SMC's setpoint, whoever chose
// it, so a fan this engine forced cannot be told from one the SMC drives. "F%dMd" therefore reads 0
// (the SMC's control) for every fan; a write of 1 to it is taken, the target write that follows
// forcing the fan, and a write of 0 writes fanN_target 0.
class MacSmcHwmonTransport : public SynthesisedKeyTransport {
  public:
    struct Files {
        std::string folder; // the driver's hwmon folder
        std::string fanControlParameter = kMacSmcFanControlParameter;
        std::string modelFile = kDeviceTreeModelFile;
    };

    // kIOReturnNoDevice when the folder is not one.
    static SMCStatus open(const Files& files, std::unique_ptr<MacSmcHwmonTransport>& out);

    std::optional<std::string> model() const override { return read_device_tree_model(modelFile_); }
    std::optional<std::string> fanWriteRefusal() const override;
    TransportDescription describe() const override;
    std::string writeFailure() const override;

  private:
    MacSmcHwmonTransport(const Files& files, int fanCount, bool writesPermitted,
                         std::map<std::string, int> temperatures);

    std::optional<Key> readKey(const std::string& key) const override;
    bool writeKey(const std::string& key, const SMCParamBlock& request) override;
    // Writes fanN_target, keeping the first refusal for the reply's note.
    bool writeTarget(int fan, const std::string& text);
    std::string fanFile(int index, const char* name) const;

    std::string folder_;
    std::string fanControlParameter_;
    std::string modelFile_;
    bool writesPermitted_;
    // SMC key of each tempN_label the device trees name, to its N.
    std::map<std::string, int> temperatures_;
    std::optional<std::string> firstWriteFailure_;
};
