#pragma once

#include "LoadPattern.h"

#include <optional>
#include <string>
#include <vector>

// What ventrix-simulator was asked to do.
struct SimulatorCommand {
    enum class Action { Run, Step, Load, Stall };

    Action action = Action::Run;
    std::string file;
    // Simulated time for Step.
    double seconds = 0.0;
    // The load for Run and Step; nothing uses the file's own.
    std::optional<LoadPattern> load;
    // The new load for Load.
    unsigned percent = 0;
    // The fan for Stall, and whether it breaks (on) or recovers (off).
    unsigned fanIndex = 0;
    bool stalled = false;

    // Nothing for anything but the four command forms of the usage text.
    static std::optional<SimulatorCommand> parse(const std::vector<std::string>& arguments);
    static const char* usage();
};
