/*
 * Checks the plain-text forms of the top-bar item: its label, the guide that goes with the label,
 * and its tooltip. All three are built from the same display values, and the label and guide also
 * follow the show and hide settings. The tests share one sample and copy it before changing a
 * field.
 */
#include "desktop/StatusItemText.h"

#include <gtest/gtest.h>

namespace {

// The angle brackets in the preset's name are there to show that the tooltip keeps them as typed.
const StatusDisplayValues kValues{.latestRpm = 980,
                                  .latestMaxRpm = 12000,
                                  .latestTempC = 101.4,
                                  .latestTempDisplay = 101.4,
                                  .latestActivePreset = "Quiet <night>",
                                  .latestFanLines = {"Exhaust: 980 RPM (Automatic)"},
                                  .latestFanName = "Exhaust",
                                  .latestSensorName = "CPU Die"};

TEST(StatusItemText, TheLabelAndItsGuideFollowTheTopBarSettings) {
    // The guide has the same parts as the label but with eights for digits, five for the RPM and
    // three for the temperature, so 980 RPM still gives 88,888 RPM. The two-line setting changes
    // neither string.
    const struct {
        const char* description;
        bool icon, rpm, temp, twoLine, fanless;
        const char* label;
        const char* guide;
    } cases[] = {
        {"both, two lines on one", true, true, true, true, false, "980 RPM  101°C", "88,888 RPM  888°C"},
        {"both, one line", true, true, true, false, false, "980 RPM  101°C", "88,888 RPM  888°C"},
        {"RPM only", true, true, false, false, false, "980 RPM", "88,888 RPM"},
        {"temperature only, two-line", true, false, true, true, false, "101°C", "888°C"},
        {"fanless has no RPM", true, true, true, true, true, "101°C", "888°C"},
        {"the icon alone", true, false, false, true, false, "", ""},
        {"nothing at all names the item", false, false, false, false, false, "Ventrix", "Ventrix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const VentrixSettings settings{.topbarShowIcon = c.icon,
                                       .topbarShowRpm = c.rpm,
                                       .topbarShowTemp = c.temp,
                                       .topbarTwoLine = c.twoLine};
        StatusDisplayValues values = kValues;
        values.latestIsFanless = c.fanless;
        EXPECT_EQ(statusLabel(values, settings), c.label);
        EXPECT_EQ(statusLabelGuide(values, settings), c.guide);
    }
}

TEST(StatusItemText, TheToolTipNamesTheFanTheSensorAndThePreset) {
    EXPECT_EQ(statusToolTip(kValues), "Exhaust: 980 RPM\nCPU Die: 101 °C\nPreset: \u2068Quiet <night>\u2069");
    StatusDisplayValues fanless = kValues;
    fanless.latestIsFanless = true;
    fanless.latestUnitStr = "°F";
    // The tooltip rounds this value as given: 214.4 reads 214, whereas converting 101.4 °C afresh
    // would give 214.52 and read 215.
    fanless.latestTempDisplay = 214.4;
    EXPECT_EQ(statusToolTip(fanless), "Fanless Mac\nCPU Die: 214 °F\nPreset: \u2068Quiet <night>\u2069");
    // With no readings at all, one placeholder replaces every line.
    EXPECT_EQ(statusToolTip(StatusDisplayValues{}), "Reading sensors...");
}

// Trouble first, so hover and a cut label still tell it: every trouble in the tooltip, the
// gravest in the label.
TEST(StatusItemText, TroubleComesFirst) {
    StatusDisplayValues troubled = kValues;
    troubled.latestTroubles = {"Failsafe active", "Left Side not spinning"};
    EXPECT_EQ(statusToolTip(troubled),
              "Failsafe active\nLeft Side not spinning\nExhaust: 980 RPM\nCPU Die: 101 "
              "°C\nPreset: \u2068Quiet <night>\u2069");
    // Only the first entry of latestTroubles goes in the label, so the order of that list matters.
    EXPECT_EQ(statusLabel(troubled, VentrixSettings{}), "Failsafe active  980 RPM  101°C");
    const VentrixSettings iconOnly{.topbarShowRpm = false, .topbarShowTemp = false};
    EXPECT_EQ(statusLabel(troubled, iconOnly), "Failsafe active");
    // Without trouble these settings would give the name "Ventrix"; the trouble takes its place.
    const VentrixSettings nothing{.topbarShowIcon = false, .topbarShowRpm = false, .topbarShowTemp = false};
    EXPECT_EQ(statusLabel(troubled, nothing), "Failsafe active");
}

} // namespace
