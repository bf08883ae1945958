#pragma once

#include "SynthesisedKeyTransport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where the kernel's applesmc driver puts its device: the platform device on most
// Macs, an APP* device under the ACPI driver on Macs with a T2 chip.
inline constexpr const char* kAppleSmcPlatformFolder = "/sys/devices/platform/applesmc.768";
inline constexpr const char* kAppleSmcAcpiDriverFolder = "/sys/bus/acpi/drivers/applesmc";

// The driver's device folder: the platform folder when it exists, else the first APP* entry of the ACPI
// driver folder.
std::optional<std::string> find_applesmc_root(const std::string& platformFolder,
                                              const std::string& acpiDriverFolder);

// The machine's DMI product name (MacBookPro16,1 on an Intel Mac), when it can be read.
std::optional<std::string> read_product_name();

// How the driver names its fan files. Until its conversion to the standard hwmon interface they sit
// beside the device (fanN_output, fanN_manual 1 or 0); after it, in the device's hwmon class folder
// (fanN_target, pwmN_enable 1 forced or 2 released).
struct AppleSmcLayout {
    const char* name;
    const char* targetFile; // fanN_<this>
    const char* modePrefix; // <this>N_<modeSuffix>
    const char* modeSuffix;
    const char* forcedText;   // what the mode file takes to force a fan
    const char* releasedText; // and to hand it back
    bool forcedOnlyWhenOne;   // pwmN_enable reads 1 forced; 0 (full speed) and 2 are the SMC's own
};
extern const AppleSmcLayout kAppleSmcBesideDevice;
extern const AppleSmcLayout kAppleSmcHwmonClass;

// The device's hwmon class folder whose name reads "applesmc" (the lowest, should there be several),
// found by name and never by its number.
std::optional<std::string> find_applesmc_hwmon_folder(const std::string& device);

// A write to a driver file that failed: which fan, which file, which error.
struct AppleSmcWriteFailure {
    int fan;          // the SMC's fan index
    std::string file; // its name within the folder
    int error;        // errno
    bool fanHasName;  // whether the fan's label reads (a fan without an FnID key has none)
};

// The reply note for a failed write: the file, the error and what is known to help.
std::string applesmc_write_failure_note(const AppleSmcWriteFailure& failure);

// Answers exchange blocks from the applesmc driver's files. The driver offers no
// access to keys by name, so the keys the engine needs are synthesised from the
// fan and temperature files; every other key is absent and every other write refused.
class AppleSmcTransport : public SynthesisedKeyTransport {
  public:
    // Takes the driver's device folder and finds its files in whichever layout the kernel has;
    // kIOReturnNoDevice when it is not a folder.
    static SMCStatus open(const std::string& device, std::unique_ptr<AppleSmcTransport>& out);

    std::optional<std::string> model() const override { return read_product_name(); }
    TransportDescription describe() const override;
    std::string writeFailure() const override;

  private:
    AppleSmcTransport(std::string folder, const AppleSmcLayout& layout, int fanCount,
                      std::map<std::string, int> temperatures);

    std::optional<Key> readKey(const std::string& key) const override;
    bool writeKey(const std::string& key, const SMCParamBlock& request) override;
    bool writeFanFile(int index, const std::string& path, const std::string& text);
    std::optional<unsigned> readForcedMask() const;
    std::string fanFile(int index, const char* name) const;
    std::string modeFile(int index) const;
    std::string temperatureFile(int number, const char* name) const;

    std::string folder_;
    const AppleSmcLayout& layout_;
    // SMC key of each tempN_label, to its N.
    std::map<std::string, int> temperatures_;
    std::optional<AppleSmcWriteFailure> firstWriteFailure_;
};
