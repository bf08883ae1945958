// Transport choice on Linux: the simulator (unprivileged runs only), else the
// applesmc driver when it is loaded, else the macsmc_hwmon driver, else no device.
#include "AppleSmcTransport.h"
#include "MacSmcHwmonTransport.h"
#include "SMCTransport.h"
#include "SimulatedTransport.h"

#include <cstdlib>
#include <memory>

namespace {

// secure_getenv hides the variable from set-user-ID runs, so a privileged
// engine can never be pointed at a file of the caller's choosing.
const char* simulator_path() {
    const char* path = secure_getenv("FANWARDEN_SIMULATOR");
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

} // namespace

SMCStatus open_smc_transport(SMCConnection* conn) {
    if (const char* path = simulator_path()) {
        std::unique_ptr<SimulatedTransport> simulated;
        SMCStatus status = SimulatedTransport::open(path, simulated);
        *conn = simulated.release();
        return status;
    }
    if (std::optional<std::string> root =
            find_applesmc_root(kAppleSmcPlatformFolder, kAppleSmcAcpiDriverFolder)) {
        std::unique_ptr<AppleSmcTransport> applesmc;
        SMCStatus status = AppleSmcTransport::open(*root, applesmc);
        *conn = applesmc.release();
        return status;
    }
    if (std::optional<std::string> folder = find_hwmon_folder(kHwmonClassFolder, kMacSmcHwmonName)) {
        std::unique_ptr<MacSmcHwmonTransport> macsmc;
        SMCStatus status = MacSmcHwmonTransport::open({*folder}, macsmc);
        *conn = macsmc.release();
        return status;
    }
    return kIOReturnNoDevice;
}

std::optional<std::string> smc_hardware_model(SMCConnection conn) {
    if (conn != nullptr)
        return conn->model();
    if (simulator_path() != nullptr)
        return std::nullopt;
    return read_product_name();
}
