#pragma once

#include "control/FanControlEntry.h"
#include "settings/FanRule.h"
#include "control/HistorySample.h"
#include "support/JsonValue.h"
#include "settings/PresetSummary.h"
#include "engine/RawSMCResponse.h"
#include "control/StateSnapshot.h"
#include "settings/VentrixSettings.h"

#include <optional>
#include <vector>

// What one poll has to show for itself.
struct SnapshotInputs {
    const RawSMCResponse& report;
    const std::vector<FanControlEntry>& fanEntries; // one per reported fan, report order
    const std::vector<HistorySample>& history;
    const CustomPresets& customPresets;
    const SensorsByKey& sensorsByKey;
    const FansByIndex& fansByIdx;
    const VentrixSettings& settings;
    bool failsafeEngaged;
    bool isRoot;
    const std::optional<JsonObject>& lastHwWrite;
};

StateSnapshot buildStateSnapshot(const SnapshotInputs& in);
