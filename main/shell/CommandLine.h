#pragma once

#include "support/JsonValue.h"

#include <optional>
#include <string>
#include <vector>

// What the user asked for on the command line.
struct CommandLine {
    static constexpr const char* defaultProfile = "intel-macbook-pro";

    bool headless = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    // A relaunch after a move to the install folder: skips the single-instance check.
    bool moved = false;
    // Commands for the running instance: --preset NAME, --set-fan INDEX auto|RPM|PCT%.
    std::optional<std::string> remotePreset;
    std::optional<JsonValue> remoteSetFan;
    // The machine profile to simulate; nothing runs the real SMC (or whatever the inherited
    // FANWARDEN_SIMULATOR names).
    std::optional<std::string> simulateProfile;
    // Where to keep the Prometheus metrics file, rewritten after every poll.
    std::optional<std::string> metricsFile;

    // Nothing for an unknown option or a malformed profile name. Whether a well-formed name
    // is one we ship is checked against the shipped files later.
    static std::optional<CommandLine> parse(const std::vector<std::string>& arguments);

    // Lists the given profile names as the choices for --simulate.
    static std::string usage(const std::vector<std::string>& profiles);
};
