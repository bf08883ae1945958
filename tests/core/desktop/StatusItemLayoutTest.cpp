#include "desktop/StatusItemLayout.h"

#include <gtest/gtest.h>

namespace {

// The exact channel values temperatureColour must return, so a change of palette has to be made
// here too.
const StatusColour kGreen{.red = 0.24, .green = 0.84, .blue = 0.55};
const StatusColour kAmber{.red = 0.98, .green = 0.80, .blue = 0.08};
const StatusColour kRed{.red = 0.98, .green = 0.44, .blue = 0.44};
const StatusColour kLabel = StatusColour::label();

// A font whose every character is as wide as its font's width here, so layouts are easy to follow.
StatusTextSize measure(const std::vector<StatusTextRun>& runs, StatusFont font) {
    // Each font has its own width, so text measured in the wrong font gives a wrong frame: the 9
    // characters of "2,350 RPM" come to 63 in singleLine, 45 in twoLineUpper and 54 in the
    // remaining font.
    const double perCharacter = font == StatusFont::singleLine ? 7 : font == StatusFont::twoLineUpper ? 5 : 6;
    double characters = 0;
    // "54°C" is five bytes long, but the second byte of the degree sign is a continuation byte, so
    // it counts as four characters.
    for (const auto& run : runs)
        for (unsigned char c : run.text)
            characters += (c & 0xC0) != 0x80; // UTF-8 lead bytes only
    return {characters * perCharacter, font == StatusFont::singleLine ? 16.0 : 12.0};
}

// Joins the runs so a label's wording can be checked apart from how it is split and coloured.
std::string text(const StatusLabel& label) {
    std::string joined;
    for (const auto& run : label.runs)
        joined += run.text;
    return joined;
}

TEST(StatusItemLayout, TemperatureColours) {
    // Each limit belongs to the warmer colour: 65.0 is already amber and 80.0 already red. NaN,
    // for which every less-than or greater-than test is false, must come out green, and in
    // monochrome even 95 gives the label colour.
    const struct {
        double celsius;
        bool monochrome;
        StatusColour colour;
    } cases[] = {
        {64.9, false, kGreen}, {65.0, false, kAmber}, {79.9, false, kAmber}, {80.0, false, kRed},
        {-5, false, kGreen},   {NAN, false, kGreen},  {95, true, kLabel},
    };
    for (const auto& c : cases) {
        // Puts the temperature in the failure message, since all cases fail on the same line.
        SCOPED_TRACE(c.celsius);
        EXPECT_EQ(temperatureColour(c.celsius, c.monochrome), c.colour);
    }
}

TEST(StatusItemLayout, FahrenheitKeepsTheCelsiusColour) {
    // 79.9 °C is 175.8 °F. The text rounds the display value to 176, while the colour comes from
    // latestTempC, still just under 80 and so amber; a colour picked from 175.8 would be red.
    const StatusDisplayValues values{
        .latestRpm = 2000, .latestTempC = 79.9, .latestTempDisplay = 175.8, .latestUnitStr = "°F"};
    const auto drawing = layoutStatusItem(values, VentrixSettings{.useFahrenheit = true}, measure);
    EXPECT_EQ(drawing.lower.runs, (std::vector<StatusTextRun>{{"176°F", kAmber}}));
    EXPECT_EQ(drawing.iconTint, kAmber);
}

TEST(StatusItemLayout, ShowHideCombinations) {
    const StatusDisplayValues values{.latestRpm = 2350, .latestTempC = 54.4, .latestTempDisplay = 54.4};
    // The same readings on a fanless machine, to show that the RPM stays hidden even with
    // topbarShowRpm on.
    StatusDisplayValues fanless = values;
    fanless.latestIsFanless = true;
    const StatusRect none{};
    // Frames are x, y, width, height. Text starts at 24 beside the icon and at 4 without it, and
    // the length adds 5 after the text: 24 + 105 + 5 = 134 with all three parts, 4 + 63 + 5 = 72
    // for the RPM with no icon.
    const struct {
        const char* description;
        StatusDisplayValues values;
        bool icon, rpm, temp, twoLine;
        std::string single;       // "-" when the single-line label is hidden
        std::string upper, lower; // "" when the row is hidden
        StatusRect upperFrame, lowerFrame, singleFrame;
        double length;
    } cases[] = {
        // Single line: 7 points a character, 16 high, centred at y 3.
        {"all three, one line",
         values,
         true,
         true,
         true,
         false,
         "2,350 RPM  54°C",
         "",
         "",
         none,
         none,
         {24, 3, 105, 16},
         134},
        {"RPM only, no icon",
         values,
         false,
         true,
         false,
         false,
         "2,350 RPM",
         "",
         "",
         none,
         none,
         {4, 3, 63, 16},
         72},
        {"temperature only",
         values,
         true,
         false,
         true,
         false,
         "54°C",
         "",
         "",
         none,
         none,
         {24, 3, 28, 16},
         57},
        {"nothing at all reads Ventrix",
         values,
         false,
         false,
         false,
         false,
         "Ventrix",
         "",
         "",
         none,
         none,
         {4, 3, 49, 16},
         58},
        {"icon only: an empty label",
         values,
         true,
         false,
         false,
         false,
         "",
         "",
         "",
         none,
         none,
         {24, 3, 0, 16},
         29},
        {"fanless hides the RPM",
         fanless,
         true,
         true,
         true,
         false,
         "54°C",
         "",
         "",
         none,
         none,
         {24, 3, 28, 16},
         57},
        // Two lines: 5 points a character above, 6 below; both rows as wide as the wider one.
        {"both rows",
         values,
         true,
         true,
         true,
         true,
         "-",
         "2,350 RPM",
         "54°C",
         {24, 11, 45, 10},
         {24, 1, 45, 10},
         none,
         74},
        {"RPM row alone centred",
         values,
         false,
         true,
         false,
         true,
         "-",
         "2,350 RPM",
         "",
         {4, 6, 45, 10},
         none,
         none,
         54},
        {"temperature row alone centred",
         values,
         true,
         false,
         true,
         true,
         "-",
         "",
         "54°C",
         none,
         {24, 6, 24, 10},
         none,
         53},
        {"fanless two-line shows the temperature row",
         fanless,
         true,
         true,
         true,
         true,
         "-",
         "",
         "54°C",
         none,
         {24, 6, 24, 10},
         none,
         53},
        {"two-line with nothing to show falls back to one line",
         values,
         true,
         false,
         false,
         true,
         "",
         "",
         "",
         none,
         none,
         {24, 3, 0, 16},
         29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const VentrixSettings settings{.topbarShowIcon = c.icon,
                                       .topbarShowRpm = c.rpm,
                                       .topbarShowTemp = c.temp,
                                       .topbarTwoLine = c.twoLine};
        const auto drawing = layoutStatusItem(c.values, settings, measure);
        EXPECT_EQ(drawing.iconVisible, c.icon);
        // An empty string cannot stand for a hidden label here, because an item with only its icon
        // still has a visible label, with no text and a width of 0.
        EXPECT_EQ(drawing.single.visible, c.single != "-");
        // Text and frame are compared only while the label is visible, so the frame of a hidden
        // label is not pinned down.
        if (drawing.single.visible) {
            EXPECT_EQ(text(drawing.single), c.single);
            EXPECT_EQ(drawing.single.frame, c.singleFrame);
        }
        EXPECT_EQ(drawing.upper.visible, !c.upper.empty());
        if (drawing.upper.visible) {
            EXPECT_EQ(text(drawing.upper), c.upper);
            // Two rows sit at y 11 and y 1, and a row on its own at 6, halfway between. Rows are
            // 10 high although the measured height is 12, so their height does not simply follow
            // the measurement.
            EXPECT_EQ(drawing.upper.frame, c.upperFrame);
        }
        EXPECT_EQ(drawing.lower.visible, !c.lower.empty());
        if (drawing.lower.visible) {
            EXPECT_EQ(text(drawing.lower), c.lower);
            EXPECT_EQ(drawing.lower.frame, c.lowerFrame);
        }
        EXPECT_EQ(drawing.length, c.length);
    }
}

TEST(StatusItemLayout, ColoursAndFontsOfEachPart) {
    const StatusDisplayValues hot{.latestRpm = 5100, .latestTempC = 85, .latestTempDisplay = 85};
    const auto oneLine = layoutStatusItem(hot, VentrixSettings{.topbarTwoLine = false}, measure);
    // The gap between the readings is a run of its own in the label colour; only the temperature
    // takes the red that 85 calls for.
    EXPECT_EQ(oneLine.single.runs,
              (std::vector<StatusTextRun>{{"5,100 RPM", kLabel}, {"  ", kLabel}, {"85°C", kRed}}));
    EXPECT_EQ(oneLine.single.font, StatusFont::singleLine);
    EXPECT_EQ(oneLine.iconPointSize, 12.5);
    // The icon spans x 4 to 20, which leaves a gap of 4 before text starting at 24.
    EXPECT_EQ(oneLine.iconFrame, (StatusRect{4, 3, 16, 16}));

    // Default settings show the icon and both rows, so this also pins the defaults.
    const auto twoLine = layoutStatusItem(hot, VentrixSettings{}, measure);
    EXPECT_EQ(twoLine.upper.runs, (std::vector<StatusTextRun>{{"5,100 RPM", kLabel}}));
    EXPECT_EQ(twoLine.upper.font, StatusFont::twoLineUpper);
    EXPECT_EQ(twoLine.lower.font, StatusFont::twoLineLower);
    EXPECT_EQ(twoLine.iconPointSize, 13);
    EXPECT_EQ(twoLine.iconTint, kRed);

    const auto monochrome = layoutStatusItem(hot, VentrixSettings{.topbarMonochrome = true}, measure);
    EXPECT_EQ(monochrome.lower.runs, (std::vector<StatusTextRun>{{"85°C", kLabel}}));
    EXPECT_EQ(monochrome.iconTint, kLabel);
}

// Trouble (a stopped fan, say) tints the icon a colour no temperature has, whatever the temperature or
// the monochrome setting; the text keeps its colours.
TEST(StatusItemLayout, TroubleTintsTheIconUnlikeAnyTemperature) {
    // 40 °C alone would give a green icon; the trouble has to override that.
    const StatusDisplayValues cool{.latestRpm = 0,
                                   .latestTempC = 40,
                                   .latestTempDisplay = 40,
                                   .latestTroubles = {"Left Side not spinning"}};
    for (const bool monochrome : {false, true}) {
        SCOPED_TRACE(monochrome ? "monochrome" : "coloured");
        const auto drawing = layoutStatusItem(cool, VentrixSettings{.topbarMonochrome = monochrome}, measure);
        EXPECT_EQ(drawing.iconTint, troubleColour());
        // These fall in the green, amber and red ranges. In monochrome all three give the label
        // colour, so the trouble colour must differ from that too.
        for (const double celsius : {40.0, 70.0, 95.0})
            EXPECT_NE(drawing.iconTint, temperatureColour(celsius, monochrome));
        // A reading of 0 is shown as such and not treated as missing.
        EXPECT_EQ(drawing.upper.runs, (std::vector<StatusTextRun>{{"0 RPM", kLabel}}));
    }
}

TEST(StatusItemLayout, LengthIsRoundedUpAndNeverBelowTheMinimum) {
    const StatusDisplayValues values;
    // With no icon the length is 4 + width + 5, rounded up and at least 24: 14.9 gives 23.9 and so
    // 24, 15.1 gives 24.1 and so 25, 40.2 gives 49.2 and so 50. A width of 0 gives 9, which the
    // minimum raises to 24.
    const VentrixSettings textOnly{.topbarShowIcon = false, .topbarShowRpm = false, .topbarTwoLine = false};
    const struct {
        double width;
        double length;
    } cases[] = {{0, 24}, {14.9, 24}, {15.1, 25}, {40.2, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Ignores the text and the font, so the layout works with exactly the width in the table.
        const auto drawing = layoutStatusItem(values, textOnly, [&](const auto&, StatusFont) {
            return StatusTextSize{c.width, 16};
        });
        EXPECT_EQ(drawing.length, c.length);
    }
}

} // namespace
