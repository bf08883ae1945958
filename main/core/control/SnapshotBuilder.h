#pragma once

#include "control/FanControlEntry.h"
#include "control/HistorySample.h"
#include "support/JsonValue.h"
#include "fanwarden/RawSMCResponse.h"
#include "control/StateSnapshot.h"
#include "settings/VentrixSettings.h"

#include <memory>
#include <optional>
#include <vector>

// What one poll has to show for itself.
struct SnapshotInputs {
    const RawSMCResponse& report;
    const std::vector<FanControlEntry>& fanEntries; // one per reported fan, report order
    const std::vector<HistorySample>& history;
    std::shared_ptr<const SnapshotPresets> customPresets;
    const VentrixSettings& settings;
    bool failsafeEngaged;
    bool isRoot;
    const std::optional<JsonObject>& lastHwWrite;
};

StateSnapshot buildStateSnapshot(const SnapshotInputs& in);
