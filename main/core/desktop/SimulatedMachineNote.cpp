/*
 * Labels a simulated Mac for display: one function derives its name, the other makes the note.
 */
#include "desktop/SimulatedMachineNote.h"

#include <filesystem>

std::string simulatedMachineNote(const std::string& simulatedMachine) {
    return simulatedMachine.empty() ? "" : "Simulated: " + simulatedMachine;
}

std::string simulatedMachineName(const std::string& machineFile) {
    // Only the last extension is dropped: "a.b.smc" gives "a.b".
    return std::filesystem::path(machineFile).stem().string();
}
