#pragma once

#include <string>

// How the window title, the top-bar tooltip and the dashboard mark a simulated Mac, so that nobody
// takes its readings for a real one's: "Simulated: intel-macbook-pro". Empty for a real Mac.
std::string simulatedMachineNote(const std::string& simulatedMachine);

// The simulated machine a file stands for: its name without folder and ".smc" ("intel-macbook-pro").
std::string simulatedMachineName(const std::string& machineFile);
