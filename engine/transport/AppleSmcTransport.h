#pragma once

#include "SMCTransport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where the kernel's applesmc driver puts its files: the platform device on most
// Macs, an APP* device under the ACPI driver on Macs with a T2 chip.
inline constexpr const char* kAppleSmcPlatformFolder = "/sys/devices/platform/applesmc.768";
inline constexpr const char* kAppleSmcAcpiDriverFolder = "/sys/bus/acpi/drivers/applesmc";

// The driver's folder: the platform folder when it exists, else the first APP* entry of the ACPI driver
// folder.
std::optional<std::string> find_applesmc_root(const std::string& platformFolder,
                                              const std::string& acpiDriverFolder);

// The machine's DMI product name (MacBookPro16,1 on an Intel Mac), when it can be read.
std::optional<std::string> read_product_name();

// Answers exchange blocks from the applesmc driver's files. The driver offers no
// access to keys by name, so the keys the engine needs are synthesised from the
// fan and temperature files; every other key is absent and every other write refused.
class AppleSmcTransport : public SMCTransport {
  public:
    // Takes the driver's folder; kIOReturnNoDevice when it is not a folder.
    static SMCStatus open(const std::string& root, std::unique_ptr<AppleSmcTransport>& out);

    SMCStatus exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) override;
    std::optional<std::string> model() const override { return read_product_name(); }

  private:
    struct Key {
        const char* type;
        std::vector<uint8_t> bytes;
    };

    AppleSmcTransport(std::string root, int fanCount, std::map<std::string, int> temperatures);

    std::optional<Key> readKey(const std::string& key) const;
    bool writeKey(const std::string& key, const SMCParamBlock& request) const;
    std::optional<unsigned> readForcedMask() const;
    int fanIndex(const std::string& key, const char* suffix) const;
    std::string fanFile(int index, const char* name) const;

    std::string root_;
    int fanCount_;
    // SMC key of each tempN_label, to its N.
    std::map<std::string, int> temperatures_;
};
