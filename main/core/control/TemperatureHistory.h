#pragma once

#include "control/HistorySample.h"
#include "fanwarden/RawSMCResponse.h"
#include "settings/VentrixSettings.h"

#include <cstdint>
#include <vector>

// The last 60 readings of the status-item sensor and fan, oldest first; memory only.
class TemperatureHistory {
  public:
    static constexpr std::int64_t maxHistorySamples = 60;

    // One sample from a report; a report without sensors adds nothing.
    void record(const RawSMCResponse& report, const VentrixSettings& settings, double now);

    const std::vector<HistorySample>& samples() const { return samples_; }

  private:
    std::vector<HistorySample> samples_;
};
