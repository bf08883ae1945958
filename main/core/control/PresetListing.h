#pragma once

#include "control/StateSnapshot.h"
#include "settings/FanRule.h"
#include "settings/PresetSummary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The custom presets as every view lists them: in display order, each with its one-line summary.
// A poll gets the last list again unless the presets, the fan and sensor names the summaries
// use or the temperature unit have changed, so thousands of presets cost a poll a comparison rather than a
// rebuild.
class PresetListing {
  public:
    std::shared_ptr<const SnapshotPresets> list(const CustomPresets& presets,
                                                const SensorsByKey& sensorsByKey,
                                                const FansByIndex& fansByIdx,
                                                const std::string& controlSensor, bool fahrenheit);

  private:
    // Everything of a poll's report and settings a summary may name.
    struct Names {
        std::string controlSensor;
        std::vector<std::pair<std::string, std::string>> sensors; // key, name
        std::vector<std::pair<std::int64_t, std::string>> fans;   // index, name
    };
    bool namesUnchanged(const SensorsByKey& sensorsByKey, const FansByIndex& fansByIdx,
                        const std::string& controlSensor) const;
    static Names namesOf(const SensorsByKey& sensorsByKey, const FansByIndex& fansByIdx,
                         const std::string& controlSensor);

    CustomPresets presets_;
    Names names_;
    bool fahrenheit_ = false;
    std::shared_ptr<const SnapshotPresets> list_;
};
