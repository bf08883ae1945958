/*
 * Puts the top-bar readout and its tooltip into plain strings. The label is taken from the runs
 * layoutStatusItem chooses, so it follows the same visibility settings as the drawn item. The
 * guide then runs the label code again on widened values, which keeps both in the same form.
 */
#include "desktop/StatusItemText.h"
#include "support/RpmText.h"

#include "desktop/MenuPresetNames.h"
#include "desktop/StatusItemLayout.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string joined(const std::vector<StatusTextRun>& runs) {
    std::string text;
    for (const auto& run : runs)
        text += run.text;
    return text;
}

std::string readoutText(const StatusDisplayValues& values, const VentrixSettings& settings) {
    // Only the runs and visible flags are read here, so a default size will do and the frames mean
    // nothing.
    const StatusItemDrawing drawing = layoutStatusItem(
        values, settings, [](const std::vector<StatusTextRun>&, StatusFont) { return StatusTextSize{}; });
    if (drawing.single.visible)
        return joined(drawing.single.runs);
    std::string text = drawing.upper.visible ? joined(drawing.upper.runs) : "";
    // The two spaces match the gap the single-line layout puts between its runs.
    if (drawing.lower.visible)
        text += (text.empty() ? "" : "  ") + joined(drawing.lower.runs);
    return text;
}

} // namespace

// Trouble comes first, so a panel that cuts the label still shows it.
std::string statusLabel(const StatusDisplayValues& values, const VentrixSettings& settings) {
    const std::string readout = readoutText(values, settings);
    if (values.latestTroubles.empty())
        return readout;
    std::string text = values.latestTroubles.front();
    // The name only stands in for an otherwise blank item, so it is dropped once a trouble text
    // fills the label.
    if (!readout.empty() && readout != kStatusItemName)
        text += "  " + readout;
    return text;
}

// Every digit an 8, the RPM as long as the fan's maximum, the temperature three digits long.
std::string statusLabelGuide(const StatusDisplayValues& values, const VentrixSettings& settings) {
    StatusDisplayValues widest = values;
    // A fan can report more than its stated maximum, so the larger of the two is used.
    widest.latestRpm = std::max(values.latestRpm, values.latestMaxRpm);
    widest.latestTempDisplay = 888;
    std::string guide = statusLabel(widest, settings);
    std::replace_if(
        guide.begin(), guide.end(), [](char c) { return c >= '0' && c <= '9'; }, '8');
    return guide;
}

std::string statusToolTip(const StatusDisplayValues& values) {
    // Until some telemetry line arrives, this text replaces the whole tooltip, troubles and preset
    // included.
    if (values.latestFanLines.empty() && values.latestTempLines.empty())
        return "Reading sensors...";
    std::string text;
    for (const std::string& trouble : values.latestTroubles)
        text += trouble + "\n";
    if (values.latestIsFanless)
        text += "Fanless Mac\n";
    else
        text += values.latestFanName + ": " + rpmText(values.latestRpm) + "\n";
    if (!values.latestSensorName.empty()) {
        char temperature[64];
        std::snprintf(temperature, sizeof temperature, ": %.0f %s\n", values.latestTempDisplay,
                      values.latestUnitStr.c_str());
        text += values.latestSensorName + temperature;
    }
    return text + "Preset: " + menuPresetTitle(values.latestActivePreset);
}
