// Transport choice on Linux: the simulator (unprivileged runs only), else no device.
#include "SMCTransport.h"
#include "SimulatedTransport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kProductNamePath = "/sys/devices/virtual/dmi/id/product_name";

// secure_getenv hides the variable from set-user-ID runs, so a privileged
// engine can never be pointed at a file of the caller's choosing.
const char* simulator_path() {
    const char* path = secure_getenv("FANWARDEN_SIMULATOR");
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

std::optional<std::string> read_product_name() {
    FILE* file = std::fopen(kProductNamePath, "re");
    if (file == nullptr)
        return std::nullopt;
    char buffer[64] = {0};
    size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    std::string name(buffer, n);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
        name.pop_back();
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace

SMCStatus open_smc_transport(SMCConnection* conn) {
    if (const char* path = simulator_path()) {
        std::unique_ptr<SimulatedTransport> simulated;
        SMCStatus status = SimulatedTransport::open(path, simulated);
        *conn = simulated.release();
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
