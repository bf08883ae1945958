// ventrix-simulator: the physics of a simulated Mac, moving the temperatures and fan speeds of
// a machine file the way the hardware would.
#include "MachineFileStep.h"
#include "RealTimeRun.h"
#include "SimulatorCommand.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kUsageError = 2;

int unusable(const std::string& file) {
    std::fprintf(stderr, "ventrix-simulator: cannot use machine file \"%s\"\n", file.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const auto command = SimulatorCommand::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!command) {
        std::fputs(SimulatorCommand::usage(), stderr);
        return kUsageError;
    }
    switch (command->action) {
    case SimulatorCommand::Action::Run:
        return runInRealTime(command->file, command->load) == 0 ? 0 : unusable(command->file);
    case SimulatorCommand::Action::Step:
        return advanceMachineFile(command->file, 0.0, command->seconds, command->load) ? 0
                                                                                          : unusable(command->file);
    case SimulatorCommand::Action::Load:
        return setMachineFileLoad(command->file, command->percent) ? 0 : unusable(command->file);
    }
    return kUsageError;
}
