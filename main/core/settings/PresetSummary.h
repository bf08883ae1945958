#pragma once

#include "settings/FanRule.h"
#include "fanwarden/RawSMCFan.h"
#include "fanwarden/RawSMCSensor.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A poll's lookups into its report, which outlives them.
using SensorsByKey = std::map<std::string_view, const RawSMCSensor*, std::less<>>;
using FansByIndex = std::map<std::int64_t, const RawSMCFan*>;

// One line per preset, such as "Left Fan: 2500 RPM | Fan 2: CPU Proximity (55°C - 80°C)", its
// temperatures in the unit the user reads. Rules without a sensor key name the control sensor.
std::string describePresetSummary(const Preset& rules, const SensorsByKey& sensorsByKey,
                                  const FansByIndex& fansByIdx, const std::string& controlSensor,
                                  bool fahrenheit = false);

// Preset names in Unicode scalar order after NFC normalisation.
std::vector<std::string> customPresetOrder(const CustomPresets& presets);

// A preset's fan key as an index: optional sign and digits, else 0.
std::int64_t presetFanIndex(const std::string& key);
