#pragma once

#include "settings/PresetName.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the top-bar item and its menu show, as the last snapshot left it.
struct StatusDisplayValues {
    std::int64_t latestRpm = 0;
    std::int64_t latestMinRpm = 2000;
    std::int64_t latestMaxRpm = 6200;
    double latestTempC = 0;       // drives the colour whatever the unit
    double latestTempDisplay = 0; // in the display unit
    std::string latestUnitStr = "°C";
    bool latestIsFanless = false;
    // What needs the user's attention, gravest first: the failsafe, fans that stopped, another
    // program driving the fans. Any fan, not only the one shown.
    std::vector<std::string> latestTroubles{};
    std::string latestActivePreset = kAutomaticPreset;
    std::vector<std::string> latestMenuPresets{}; // the custom presets the menu lists
    std::size_t latestCustomPresetCount = 0;       // all of them, listed or not
    std::vector<std::string> latestFanLines{};
    std::vector<std::string> latestTempLines{};
    std::string latestFanName{};    // the fan the top bar shows
    std::string latestSensorName{}; // the sensor the top bar shows

    bool operator==(const StatusDisplayValues&) const = default;
};
