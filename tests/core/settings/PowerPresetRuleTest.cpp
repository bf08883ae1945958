#include "settings/PowerPresetRule.h"

#include <gtest/gtest.h>

namespace {

TEST(PowerPresetRule, PicksThePresetSetForTheNewSourceWhenItExistsAndIsNotActive) {
    const CustomPresets custom = {{"Quiet", {{"0", FanRule{.mode = "Constant", .rpm = 1500}}}}};
    struct Case {
        bool onBattery;
        const char* onBatteryPreset;
        const char* onAcPreset;
        const char* active;
        std::optional<std::string> expected;
    } cases[] = {
        {true, "Quiet", "Full Blast", "Automatic", "Quiet"},
        {false, "Quiet", "Full Blast", "Automatic", "Full Blast"},
        {false, "Quiet", "CPU Cooling (Sensor)", "Quiet", "CPU Cooling (Sensor)"},
        {true, "Automatic", "", "Full Blast", "Automatic"},
        // Unset for this source: the other source's preset is not a fallback.
        {true, "", "Full Blast", "Automatic", std::nullopt},
        {false, "Quiet", "", "Quiet", std::nullopt},
        // Already active.
        {true, "Quiet", "", "Quiet", std::nullopt},
        {false, "", "Full Blast", "Full Blast", std::nullopt},
        // Named but missing (deleted or renamed away), and names that differ only in case or spaces.
        {true, "Gone", "Full Blast", "Automatic", std::nullopt},
        {true, "quiet", "", "Automatic", std::nullopt},
        {false, "", "Full Blast ", "Automatic", std::nullopt},
        // "Custom" is what fan-by-fan rules are called, not a preset.
        {true, "Custom", "", "Automatic", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.onBattery ? "battery" : "charger") + " -> " +
                     (c.onBattery ? c.onBatteryPreset : c.onAcPreset) + " with " + c.active + " active");
        VentrixSettings settings;
        settings.presetOnBattery = c.onBatteryPreset;
        settings.presetOnAc = c.onAcPreset;
        settings.activePreset = c.active;
        EXPECT_EQ(presetForPowerSource(c.onBattery, settings, custom), c.expected);
    }
}

} // namespace
