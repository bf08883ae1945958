#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Runs the real fanwarden binary the way the application does and keeps what it printed.
struct EngineRun {
    std::string out;
    std::string err;
    int exitStatus = -1;
};

// Where a run sees the fake driver's folder: as the platform device, or as the APP* device of the
// ACPI driver (Macs with a T2 chip).
enum class DriverPath { Platform, Acpi };

struct EngineOptions {
    std::optional<std::string> simulator; // FANWARDEN_SIMULATOR, unset when empty
    std::optional<uid_t> asUser;          // drop to this user (and its own group) first; needs root
    std::string binary = FANWARDEN_PATH;
    // A folder of driver files the run sees as the applesmc driver's, in a mount namespace of its own.
    std::optional<std::string> applesmcTree = std::nullopt;
    DriverPath driverPath = DriverPath::Platform;
    // Every write the run makes to a file it opened itself fails with this errno, as a driver
    // answers writes it refuses; standard output and error still work.
    std::optional<int> driverWriteError = std::nullopt;
    // A folder the run sees as the whole of /sys, in a mount namespace of its own: the hwmon class
    // folder, the module parameters and the device tree are then its class/hwmon, module and firmware.
    std::optional<std::string> sysTree = std::nullopt;
};

EngineRun run_engine(const std::vector<std::string>& arguments, const EngineOptions& options = {});

// Whether this machine lets a run have a mount namespace of its own (for applesmcTree), with the
// folder on the given path.
bool private_mounts_work(DriverPath path = DriverPath::Platform);
// Whether a run can see a folder as the whole of /sys (for sysTree).
bool private_sys_works();

// A temporary folder holding one machine file, removed afterwards.
class MachineFileFixture {
  public:
    explicit MachineFileFixture(const std::string& contents);
    ~MachineFileFixture();

    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    std::string contents() const;
    EngineRun run(const std::vector<std::string>& arguments) const;

  private:
    std::string folder_;
    std::string path_;
};

// What the engine prints for a command line it does not take, run as FANWARDEN_PATH.
extern const std::string kUsageText;

std::string read_file(const std::string& path);
// The test process's euid, as the engine will report it when run without privileges.
std::string with_own_euid(std::string report);
