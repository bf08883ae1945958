// ventrix-simulator: the physics of a simulated Mac, moving the temperatures and fan speeds of
// a machine file the way the hardware would.
#include "MachineFileStep.h"
#include "RealTimeRun.h"
#include "SimulatorCommand.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Kept apart from 1, which says that the command was understood but could not be carried out.
constexpr int kUsageError = 2;

} // namespace

int main(int argc, char** argv) {
    // The program's own name is left out, so that the action is word 0 for the parser.
    const auto command = SimulatorCommand::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!command) {
        std::fputs(SimulatorCommand::usage(), stderr);
        return kUsageError;
    }
    bool done = false;
    switch (command->action) {
    case SimulatorCommand::Action::Run:
        done = runInRealTime(command->file, command->load);
        break;
    case SimulatorCommand::Action::Step:
        done = advanceMachineFile(command->file, 0.0, command->seconds, command->load);
        break;
    case SimulatorCommand::Action::Load:
        done = setMachineFileLoad(command->file, command->percent);
        break;
    case SimulatorCommand::Action::Stall:
        // A stall has three outcomes where the other actions have two. Success and a missing fan
        // return from here; an unusable file leaves `done` false and so falls through to the
        // message shared with the other actions.
        switch (setMachineFileStall(command->file, command->fanIndex, command->stalled)) {
        case StallResult::done:
            return 0;
        case StallResult::noSuchFan:
            std::fprintf(stderr, "ventrix-simulator: the Mac in \"%s\" has no fan %u\n",
                         command->file.c_str(), command->fanIndex);
            return 1;
        case StallResult::unusable:
            break;
        }
        break;
    }
    if (!done) {
        std::fprintf(stderr, "ventrix-simulator: cannot use machine file \"%s\"\n", command->file.c_str());
        // A missing fan ends with 1 as well, so a script has to read the message to tell the two
        // apart.
        return 1;
    }
    return 0;
}
