#pragma once

#include "FanControlEntry.h"
#include "FanRule.h"
#include "HistorySample.h"
#include "JsonValue.h"
#include "PresetSummary.h"
#include "RawSMCResponse.h"
#include "VentrixSettings.h"

#include <optional>
#include <vector>

// Everything one poll hands to the dashboard, window, menus and status item.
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

// The state snapshot, a JSON object with its fixed key set and JSON kinds.
JsonValue buildStateSnapshot(const SnapshotInputs& in);
