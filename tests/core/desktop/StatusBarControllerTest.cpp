/*
 * Checks how a state snapshot and the user's settings become the values shown in the status bar
 * and its menu. Each test hands both to the controller's update() and reads the result from
 * values(), where choices that no longer match the hardware have fallen back to something that
 * exists. The menu's open state is held separately: it blocks rebuilding and allows the icon to
 * spin. Before the first update the controller works from its constructor's settings and default
 * values.
 */
#include "desktop/StatusBarController.h"
#include "desktop/StatusItemText.h"

#include <gtest/gtest.h>

namespace {

// The limits grow with the index, so 1201 and 6001 prove that the range came from fan 1 and not
// from fan 0. The mode passed in is the one for display; the raw fan reads "Auto" throughout.
SnapshotFan fan(std::int64_t index, const std::string& name, std::int64_t rpm, std::string mode = "Auto") {
    return SnapshotFan{RawSMCFan{index, name, rpm, 1200 + index, 6000 + index, rpm, "Auto"}, rpm,
                       std::move(mode), ""};
}

RawSMCSensor sensor(const std::string& key, const std::string& name, double celsius,
                    const std::string& group = "CPU") {
    return RawSMCSensor{key, name, group, "cpu", "sp78", celsius, celsius * 1.8 + 32};
}

VentrixSettings shownWith(const std::string& topbarSensor, bool fahrenheit, std::int64_t topbarFan = 0) {
    VentrixSettings settings;
    settings.topbarSensor = topbarSensor;
    settings.useFahrenheit = fahrenheit;
    settings.topbarFan = topbarFan;
    return settings;
}

// The sensor order matters to the tests: the CPU average sits at index 1, where one test erases
// it, and the two GPU sensors at 2 and 3, where another swaps them. Changing the order here breaks
// both.
StateSnapshot machine() {
    StateSnapshot s;
    s.fans = {fan(0, "Left Fan", 2100, "Automatic"), fan(1, "Right Fan", 2300, "Constant 4,000 RPM")};
    s.sensors = {sensor("TC0P", "CPU Proximity", 61.4), sensor("TC_AVG", "CPU Core (Average)", 70.6),
                 sensor("TG0P", "GPU Proximity", 55.5, "GPU"), sensor("TG1D", "GPU Die", 58, "GPU")};
    s.customPresets = std::make_shared<const SnapshotPresets>(SnapshotPresets{{"Quiet", "", {}}, {"Loud", "", {}}});
    return s;
}

// The temperature falls back in steps: the chosen sensor, then the CPU average, then the first
// sensor, then 0 °C. The fan falls back to the first one, and without fans to 0 RPM in a range of
// 2000 to 6200.
TEST(StatusBarController, DisplayValuesFollowTheChosenFanAndSensorWithFallbacks) {
    StateSnapshot noSensors = machine();
    noSensors.sensors.clear();
    StateSnapshot noAverage = machine();
    // Removes TC_AVG, so that TC0P at 61.4 is the first sensor left.
    noAverage.sensors.erase(noAverage.sensors.begin() + 1);
    const struct {
        const char* description;
        StateSnapshot snapshot;
        std::int64_t topbarFan;
        std::string topbarSensor;
        bool fahrenheit;
        std::int64_t rpm, minRpm, maxRpm;
        double tempC, tempDisplay;
    } cases[] = {
        {"chosen fan and sensor", machine(), 1, "TG0P", false, 2300, 1201, 6001, 55.5, 55.5},
        {"unknown fan index: the first fan", machine(), 7, "TG0P", false, 2100, 1200, 6000, 55.5, 55.5},
        {"no sensor chosen: the CPU average", machine(), 0, "", false, 2100, 1200, 6000, 70.6, 70.6},
        {"a sensor not reported: the CPU average", machine(), 0, "TX99", false, 2100, 1200, 6000, 70.6, 70.6},
        {"no average either: the first sensor", noAverage, 0, "TX99", false, 2100, 1200, 6000, 61.4, 61.4},
        {"Fahrenheit shows the reported Fahrenheit", machine(), 0, "TC0P", true, 2100, 1200, 6000, 61.4,
         61.4 * 1.8 + 32},
        {"no sensors: 0 °C, 32 °F", noSensors, 0, "TC0P", true, 2100, 1200, 6000, 0, 32},
        {"fanless: 0 RPM in the default range", StateSnapshot{}, 0, "", false, 0, 2000, 6200, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        StatusBarController controller;
        controller.update(c.snapshot, shownWith(c.topbarSensor, c.fahrenheit, c.topbarFan));
        const auto& v = controller.values();
        EXPECT_EQ(v.latestRpm, c.rpm);
        EXPECT_EQ(v.latestMinRpm, c.minRpm);
        EXPECT_EQ(v.latestMaxRpm, c.maxRpm);
        EXPECT_DOUBLE_EQ(v.latestTempC, c.tempC);
        // The Celsius value stays available in Fahrenheit mode, and only the display value
        // changes. With no sensors that gives 0 and 32, so the fallback is converted as well.
        EXPECT_DOUBLE_EQ(v.latestTempDisplay, c.tempDisplay);
        EXPECT_EQ(v.latestUnitStr, c.fahrenheit ? "°F" : "°C");
        EXPECT_EQ(v.latestIsFanless, c.snapshot.fans.empty());
    }
}

// The settings argument decides the active preset, while the preset names come from the snapshot.
// The two copies differ here, "Loud" against "Full Blast", so a mix-up would show.
TEST(StatusBarController, PresetsComeFromTheSettingsAndTheSnapshotInOrder) {
    StateSnapshot snapshot = machine();
    snapshot.settings.activePreset = "Full Blast"; // the snapshot's copy is not the one shown
    StatusBarController controller;
    VentrixSettings settings;
    settings.activePreset = "Loud";
    controller.update(snapshot, settings);
    EXPECT_EQ(controller.values().latestActivePreset, "Loud");
    EXPECT_EQ(controller.values().latestMenuPresets, (std::vector<std::string>{"Quiet", "Loud"}));

    // A new list is read again, even one of the same length.
    snapshot.customPresets = std::make_shared<const SnapshotPresets>(SnapshotPresets{{"Calm", "", {}}, {"Loud", "", {}}});
    controller.update(snapshot, settings);
    EXPECT_EQ(controller.values().latestMenuPresets, (std::vector<std::string>{"Calm", "Loud"}));
    EXPECT_EQ(controller.values().latestCustomPresetCount, 2u);
}

// The order goes by gravity and not by fan: in the second case fan 0 is foreign and fan 1 stalled,
// yet the stalled fan is named first. Stalled fans are listed one by one, but foreign control is a
// single line however many fans it affects.
TEST(StatusBarController, TroublesGravestFirst) {
    const struct {
        const char* description;
        bool failsafe;
        std::vector<FanHealth> health;
        std::vector<std::string> troubles;
    } cases[] = {
        {"all well", false, {FanHealth::ok, FanHealth::ok}, {}},
        {"everything at once",
         true,
         {FanHealth::foreign, FanHealth::stalled},
         {"Failsafe active", "Right Fan not spinning", "Another program controls the fans"}},
        {"both fans stopped", false, {FanHealth::stalled, FanHealth::stalled},
         {"Left Fan not spinning", "Right Fan not spinning"}},
        {"both fans driven elsewhere: said once", false, {FanHealth::foreign, FanHealth::foreign},
         {"Another program controls the fans"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        StateSnapshot snapshot = machine();
        snapshot.failsafeEngaged = c.failsafe;
        // The health list may be no longer than the two fans of machine(), as it indexes straight
        // into them.
        for (std::size_t i = 0; i < c.health.size(); ++i)
            snapshot.fans[i].health = c.health[i];
        StatusBarController controller;
        controller.update(snapshot, VentrixSettings{});
        EXPECT_EQ(controller.values().latestTroubles, c.troubles);
    }
}

TEST(StatusBarController, TelemetryLines) {
    const StateSnapshot full = machine();
    StateSnapshot gpuFirst = machine();
    // Puts "GPU Die" ahead of "GPU Proximity". Choosing the latter then no longer suppresses the
    // GPU line, because it is not the first GPU any more.
    std::swap(gpuFirst.sensors[2], gpuFirst.sensors[3]);
    const std::vector<std::string> fanLines = {"Left Fan: 2,100 RPM (Automatic)",
                                               "Right Fan: 2,300 RPM (Constant 4,000 RPM)"};
    const struct {
        const char* description;
        StateSnapshot snapshot;
        std::string topbarSensor;
        bool fahrenheit;
        std::vector<std::string> fanLines;
        std::vector<std::string> tempLines;
    } cases[] = {
        {"another sensor chosen: its line, the average and the GPU",
         full,
         "TC0P",
         false,
         fanLines,
         {"CPU Proximity (Top Bar): 61 °C", "CPU Core (Average): 71 °C", "GPU Proximity: 56 °C"}},
        {"the average chosen: no second average line",
         full,
         "TC_AVG",
         false,
         fanLines,
         {"CPU Core (Average) (Top Bar): 71 °C", "GPU Proximity: 56 °C"}},
        {"an unreported choice falls back to the average, which repeats",
         full,
         "TX99",
         false,
         fanLines,
         {"CPU Core (Average) (Top Bar): 71 °C", "CPU Core (Average): 71 °C", "GPU Proximity: 56 °C"}},
        {"the first GPU as the top-bar sensor: no GPU line",
         full,
         "TG0P",
         false,
         fanLines,
         {"GPU Proximity (Top Bar): 56 °C", "CPU Core (Average): 71 °C"}},
        {"only the first GPU counts",
         gpuFirst,
         "TG0P",
         false,
         fanLines,
         {"GPU Proximity (Top Bar): 56 °C", "CPU Core (Average): 71 °C", "GPU Die: 58 °C"}},
        {"Fahrenheit",
         full,
         "TC0P",
         true,
         fanLines,
         {"CPU Proximity (Top Bar): 143 °F", "CPU Core (Average): 159 °F", "GPU Proximity: 132 °F"}},
        {"fanless and sensorless", StateSnapshot{}, "", false, {"Fanless Mac (Sensor Monitoring Mode)"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        StatusBarController controller;
        controller.update(c.snapshot, shownWith(c.topbarSensor, c.fahrenheit));
        EXPECT_EQ(controller.values().latestFanLines, c.fanLines);
        EXPECT_EQ(controller.values().latestTempLines, c.tempLines);
    }
}

TEST(StatusBarController, AnOpenMenuIsNotRebuiltAndSpinsOnlyWhileOpen) {
    StatusBarController controller(VentrixSettings{.topbarHoverSpin = true});
    // The setting is passed again because update() brings its own settings; defaults here could
    // turn the spin off.
    controller.update(machine(), VentrixSettings{.topbarHoverSpin = true});
    EXPECT_TRUE(controller.shouldRebuildStatusMenu());
    EXPECT_FALSE(controller.spinPeriod());
    controller.setStatusMenuOpen(true);
    // While the menu is open a rebuild has to wait, and closing it permits one again.
    EXPECT_FALSE(controller.shouldRebuildStatusMenu());
    ASSERT_TRUE(controller.spinPeriod());
    // Fan 0 runs at 2100 in a range of 1200 to 6000, so it is 900 / 4800 = 0.1875 of the way up
    // and the period is 1.65 - 1.37 × 0.1875 = 1.393125. A faster fan gives a shorter period, down
    // to 0.28 at the maximum.
    EXPECT_NEAR(*controller.spinPeriod(), 1.65 - 1.37 * 900.0 / 4800.0, 1e-12);
    controller.setStatusMenuOpen(false);
    EXPECT_TRUE(controller.shouldRebuildStatusMenu());
    EXPECT_FALSE(controller.spinPeriod());
}

// No update() is called, so the label must be built from default values alone. With the two-line
// layout off, speed and temperature share one line, separated by two spaces.
TEST(StatusBarController, BeforeTheFirstSnapshotTheSettingsStyleTheInitialValues) {
    const StatusBarController controller(VentrixSettings{.topbarTwoLine = false});
    EXPECT_EQ(controller.values(), StatusDisplayValues{});
    EXPECT_EQ(statusLabel(controller.values(), controller.settings()), "0 RPM  0°C");
}

} // namespace
