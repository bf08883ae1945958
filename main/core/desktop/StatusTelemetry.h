#pragma once

#include "fanwarden/RawSMCSensor.h"
#include "control/StateSnapshot.h"

#include <string>
#include <vector>

// The sensor the top bar shows: the chosen key, else the CPU average, else the first sensor;
// null when there are none.
const RawSMCSensor* topBarSensor(const std::vector<RawSMCSensor>& sensors, const std::string& topbarSensor);

// A sensor's temperature in the display unit.
double sensorDisplayValue(const RawSMCSensor& sensor, bool useFahrenheit);

// One line per fan, or the fanless line.
std::vector<std::string> fanTelemetryLines(const std::vector<SnapshotFan>& fans);

// The top-bar sensor, the CPU average when it is not the top-bar choice, and the first GPU.
std::vector<std::string> temperatureTelemetryLines(const std::vector<RawSMCSensor>& sensors,
                                                   const VentrixSettings& settings);
