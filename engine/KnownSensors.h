#pragma once

#include <cstddef>

// One catalogued temperature key with the vocabulary the dashboard shows for it.
struct KnownSensor {
    const char* key;
    const char* name;
    const char* group;
    const char* icon;
    bool inCpuAverage;
};

constexpr size_t kKnownSensorCount = 72;

// The catalogue in report order, followed by an all-empty end row.
extern const KnownSensor KNOWN_SENSORS[kKnownSensorCount + 1];
