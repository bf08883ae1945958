#pragma once

#include "../SMC.h"

#include <optional>
#include <string>

// Something that answers SMC exchange blocks: real hardware or a simulated Mac.
class SMCTransport {
  public:
    virtual ~SMCTransport() = default;

    // One exchange; the reply arrives zeroed. A nonzero status means the call itself failed.
    virtual SMCStatus exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) = 0;

    // The Mac's model identifier as this transport knows it, when it knows one.
    virtual std::optional<std::string> model() const = 0;

    // Why every fan write would fail, when the driver says so before any is tried.
    virtual std::optional<std::string> fanWriteRefusal() const { return std::nullopt; }
};

inline std::optional<std::string> smc_fan_write_refusal(SMCConnection conn) {
    return conn != nullptr ? conn->fanWriteRefusal() : std::nullopt;
}

// Picks and opens the platform's transport; fills *conn on success.
SMCStatus open_smc_transport(SMCConnection* conn);

// The model identifier for the report: the open transport's, else the platform's, else nothing.
std::optional<std::string> smc_hardware_model(SMCConnection conn);
