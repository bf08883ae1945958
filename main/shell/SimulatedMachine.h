#pragma once

#include <optional>
#include <string>
#include <vector>

// The machine files we ship and the user's working copy of one. The engine writes fan
// commands into the copy, so the simulated Mac keeps its state from run to run.
class SimulatedMachine {
  public:
    // Beside the running program: <bin>/../share/ventrix/simulator.
    static std::string shippedFolder();
    // Profile names (file names without ".smc"), sorted.
    static std::vector<std::string> shippedProfiles();

    explicit SimulatedMachine(std::string profile);

    // $XDG_STATE_HOME/Ventrix/simulator/<profile>.smc
    std::string workingCopyPath() const;
    // Copies the shipped file into place unless a copy is already there. False when the
    // profile is not shipped or the copy cannot be made.
    bool prepare(std::string& error) const;

  private:
    std::string profile_;
};
