#pragma once

#include "control/HwmonChannel.h"
#include "fanwarden/RawSMCSensor.h"

#include <string>

// The key, name, group and icon of a hwmon channel as the rest of the application sees it.
// Keys start with "hwmon/", so no 4-byte SMC key can take one.
std::string hwmonSensorKey(const HwmonChannel& channel);
RawSMCSensor hwmonSensor(const HwmonChannel& channel);
// The reading in °C and °F, to a tenth of a degree as the engine reports its own.
void setTemperature(RawSMCSensor& sensor, double celsius);
