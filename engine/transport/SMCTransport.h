#pragma once

#include "../SMC.h"

#include <optional>
#include <string>
#include <vector>

// One file a transport reads, as "--describe" shows it.
struct DescribedFile {
    std::string path;
    std::optional<std::string> value; // its text without the line feed, when it reads
    std::string mode;                 // its permission bits in octal, when it can be looked at
    bool writable = false;            // the kernel would take a write to it from this run
};

// What a transport found, for a user's bug report. Read-only to gather.
struct TransportDescription {
    std::string transport; // "applesmc", "simulated", ...
    std::string layout;    // how the driver lays out its files, when it has more than one way
    std::string folder;    // where its files are read from
    std::optional<std::string> model;
    std::vector<DescribedFile> files; // every file it reads, in the order it reads them
};

// The file's value as given, with its mode bits and whether this run could write it: the kernel
// refuses a write to a file without write bits, even from root.
DescribedFile describe_file(const std::string& path, std::optional<std::string> value);

// Something that answers SMC exchange blocks: real hardware or a simulated Mac.
class SMCTransport {
  public:
    virtual ~SMCTransport() = default;

    // One exchange; the reply arrives zeroed. A nonzero status means the call itself failed.
    virtual SMCStatus exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) = 0;

    // The Mac's model identifier as this transport knows it, when it knows one.
    virtual std::optional<std::string> model() const = 0;

    // Which driver, folder and files this transport uses, each file with its value and whether a
    // write would be taken. Reads only what the transport reads anyway, and writes nothing.
    virtual TransportDescription describe() const = 0;

    // Why the first write this transport refused was refused, in words a user can act on (the file,
    // the error, what is known to help); empty when no write failed or the transport cannot tell.
    virtual std::string writeFailure() const { return {}; }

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
