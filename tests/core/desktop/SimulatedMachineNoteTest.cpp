/*
 * Checks the label for a simulated machine: an empty name gives an empty note, and "lab/mini.smc"
 * is named "mini", without its folder or extension.
 */
#include "desktop/SimulatedMachineNote.h"

#include <gtest/gtest.h>

namespace {

TEST(SimulatedMachineNote, NamesTheSimulatedMachineAndNothingForARealOne) {
    EXPECT_EQ(simulatedMachineNote("intel-macbook-pro"), "Simulated: intel-macbook-pro");
    EXPECT_EQ(simulatedMachineNote(""), "");
    for (const auto& [file, name] :
         {std::pair{"/home/me/.local/state/Ventrix/simulator/intel-imac.smc", "intel-imac"},
          std::pair{"lab/mini.smc", "mini"}, std::pair{"bench", "bench"}})
        EXPECT_EQ(simulatedMachineName(file), name) << file;
}

} // namespace
