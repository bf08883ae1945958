/*
 * Decides what the top-bar item shows and where each part goes. layoutStatusItem picks the visible
 * parts from the readings and settings, has the caller's measure function size their text, and
 * derives the frames and total length from those sizes. Because the fonts stay behind measure, the
 * same code also serves callers that only want the texts. Colours come from the temperature in
 * Celsius, with trouble overriding them for the icon alone.
 */
#include "desktop/StatusItemLayout.h"
#include "support/RpmText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kIconX = 4;
constexpr double kTextXAfterIcon = 24;
constexpr double kRowHeight = 10;
// Heights count from the bottom: the lower row spans 1 to 11 and the upper 11 to 21, so they touch
// without overlapping.
constexpr double kUpperRowY = 11;
constexpr double kLowerRowY = 1;
constexpr double kSingleRowY = 6;
constexpr double kRightMargin = 5;
constexpr double kMinimumLength = 24;

std::string temperatureText(const StatusDisplayValues& values) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f%s", values.latestTempDisplay, values.latestUnitStr.c_str());
    return text;
}

} // namespace

StatusColour temperatureColour(double celsius, bool monochrome) {
    if (monochrome)
        return StatusColour::label();
    if (celsius >= 80)
        return StatusColour{.red = 0.98, .green = 0.44, .blue = 0.44};
    if (celsius >= 65)
        return StatusColour{.red = 0.98, .green = 0.80, .blue = 0.08};
    return StatusColour{.red = 0.24, .green = 0.84, .blue = 0.55}; // also when not a number
}

StatusColour troubleColour() {
    return StatusColour{.red = 0.91, .green = 0.33, .blue = 0.93};
}

StatusColour glyphTint(const StatusDisplayValues& values, const VentrixSettings& settings) {
    return values.latestTroubles.empty() ? temperatureColour(values.latestTempC, settings.topbarMonochrome)
                                         : troubleColour();
}

StatusItemDrawing layoutStatusItem(const StatusDisplayValues& values, const VentrixSettings& settings,
                                   const StatusTextMeasure& measure) {
    const bool rpmVisible = settings.topbarShowRpm && !values.latestIsFanless;
    const bool showTemp = settings.topbarShowTemp;
    const bool twoLine = settings.topbarTwoLine;
    // The thresholds are in Celsius, so the colour uses latestTempC even when the text shows
    // another unit.
    const StatusColour heat = temperatureColour(values.latestTempC, settings.topbarMonochrome);
    const StatusColour label = StatusColour::label();

    StatusItemDrawing drawing;
    drawing.iconVisible = settings.topbarShowIcon;
    drawing.iconPointSize = twoLine ? 13 : 12.5;
    drawing.iconTint = glyphTint(values, settings);
    const double x = drawing.iconVisible ? kTextXAfterIcon : kIconX;

    const StatusTextRun rpmRun{rpmText(values.latestRpm), label};
    const StatusTextRun tempRun{temperatureText(values), heat};
    double width = 0;

    // With both readings hidden there is nothing to stack, so the two-line setting falls through
    // to the single-line branch.
    if (twoLine && (showTemp || rpmVisible)) {
        // Both rows get their runs even when hidden, so a reader must check visible first.
        drawing.upper = {rpmVisible, {rpmRun}, StatusFont::twoLineUpper, {}};
        drawing.lower = {showTemp, {tempRun}, StatusFont::twoLineLower, {}};
        const double upperWidth = measure(drawing.upper.runs, drawing.upper.font).width;
        const double lowerWidth = measure(drawing.lower.runs, drawing.lower.font).width;
        if (rpmVisible && showTemp) {
            width = std::max(upperWidth, lowerWidth);
            drawing.upper.frame = {x, kUpperRowY, width, kRowHeight};
            drawing.lower.frame = {x, kLowerRowY, width, kRowHeight};
        } else if (rpmVisible) {
            width = std::max(upperWidth, 0.0);
            // A lone row sits midway between the two row positions.
            drawing.upper.frame = {x, kSingleRowY, width, kRowHeight};
        } else {
            width = std::max(lowerWidth, 0.0);
            drawing.lower.frame = {x, kSingleRowY, width, kRowHeight};
        }
    } else {
        auto& runs = drawing.single.runs;
        if (rpmVisible) {
            runs.push_back(rpmRun);
            if (showTemp) {
                runs.push_back({"  ", label});
                runs.push_back(tempRun);
            }
        } else if (showTemp) {
            runs.push_back(tempRun);
        } else if (!drawing.iconVisible) {
            // Without icon or readings the name keeps the item from being blank; with the icon
            // alone the runs stay empty.
            runs.push_back({kStatusItemName, label});
        }
        const StatusTextSize size = measure(runs, StatusFont::singleLine);
        width = size.width;
        drawing.single.visible = true;
        drawing.single.frame = {x, (StatusItemDrawing::itemHeight - size.height) * 0.5, size.width,
                                size.height};
    }
    // Rounded up so text is not clipped: without the icon, a width of 30.2 gives 4 + 30.2 + 5 =
    // 39.2, so 40. A width of 10 gives 19, raised to 24.
    drawing.length = std::max(kMinimumLength, std::ceil(x + width + kRightMargin));
    return drawing;
}
