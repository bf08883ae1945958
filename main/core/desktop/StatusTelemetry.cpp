/*
 * Chooses which sensors matter to the top bar and formats fan and temperature readings as lines of
 * text. topBarSensor settles the sensor through a chain of fallbacks, and
 * temperatureTelemetryLines starts from its choice before adding the average and a GPU.
 */
#include "desktop/StatusTelemetry.h"
#include "support/RpmText.h"

#include <algorithm>
#include <cstdio>

namespace {

const char* const kAverageKey = "TC_AVG";

// The label is joined outside the buffer, so a long sensor name is not cut.
std::string temperatureLine(const std::string& label, const RawSMCSensor& sensor, bool useFahrenheit) {
    char text[64];
    std::snprintf(text, sizeof text, ": %.0f %s", sensorDisplayValue(sensor, useFahrenheit),
                  useFahrenheit ? "°F" : "°C");
    return label + text;
}

// The result points into the given vector, so it must not be kept once that vector changes or goes
// away; null means no match.
const RawSMCSensor* firstWhere(const std::vector<RawSMCSensor>& sensors, auto matches) {
    const auto found = std::find_if(sensors.begin(), sensors.end(), matches);
    return found == sensors.end() ? nullptr : &*found;
}

} // namespace

const RawSMCSensor* topBarSensor(const std::vector<RawSMCSensor>& sensors, const std::string& topbarSensor) {
    if (const auto* chosen = firstWhere(sensors, [&](const auto& s) { return s.key == topbarSensor; }))
        return chosen;
    if (const auto* average = firstWhere(sensors, [](const auto& s) { return s.key == kAverageKey; }))
        return average;
    return sensors.empty() ? nullptr : &sensors.front();
}

double sensorDisplayValue(const RawSMCSensor& sensor, bool useFahrenheit) {
    // The sensor carries both units, so nothing is converted here.
    return useFahrenheit ? sensor.fahrenheit : sensor.celsius;
}

std::vector<std::string> fanTelemetryLines(const std::vector<SnapshotFan>& fans) {
    // An empty list is read as a Mac without fans, so callers should not pass one merely because
    // readings are pending.
    if (fans.empty())
        return {"Fanless Mac (Sensor Monitoring Mode)"};
    std::vector<std::string> lines;
    for (const auto& fan : fans)
        lines.push_back(fan.reported.name + ": " + rpmText(fan.reported.actualRpm) + " (" +
                        fan.mode + ")");
    return lines;
}

std::vector<std::string> temperatureTelemetryLines(const std::vector<RawSMCSensor>& sensors,
                                                   const VentrixSettings& settings) {
    std::vector<std::string> lines;
    const bool fahrenheit = settings.useFahrenheit;
    if (const auto* shown = topBarSensor(sensors, settings.topbarSensor))
        lines.push_back(temperatureLine(shown->name + " (Top Bar)", *shown, fahrenheit));
    if (settings.topbarSensor != kAverageKey)
        if (const auto* average = firstWhere(sensors, [](const auto& s) { return s.key == kAverageKey; }))
            lines.push_back(temperatureLine("CPU Core (Average)", *average, fahrenheit));
    // Only the first GPU is considered: when it is the chosen top-bar sensor, no second GPU takes
    // its place.
    if (const auto* gpu = firstWhere(sensors, [](const auto& s) { return s.group == "GPU"; }))
        if (gpu->key != settings.topbarSensor)
            lines.push_back(temperatureLine(gpu->name, *gpu, fahrenheit));
    return lines;
}
