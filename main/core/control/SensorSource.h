#pragma once

#include "fanwarden/RawSMCSensor.h"

#include <vector>

// Temperatures read beside the engine's report, at every poll, on the bridge's queue.
class SensorSource {
  public:
    virtual ~SensorSource() = default;
    // The plausible readings of this moment; unreadable ones are simply left out.
    virtual std::vector<RawSMCSensor> readSensors() = 0;
};
