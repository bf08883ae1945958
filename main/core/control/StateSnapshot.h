#pragma once

#include "control/FanControlEntry.h"
#include "control/FanHealth.h"
#include "settings/FanRule.h"
#include "control/HistorySample.h"
#include "support/JsonValue.h"
#include "fanwarden/RawSMCFan.h"
#include "fanwarden/RawSMCSensor.h"
#include "settings/VentrixSettings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One fan as a poll left it: the reported values and how the poll decided to drive it.
struct SnapshotFan {
    RawSMCFan reported;
    std::int64_t computedTargetRpm = 0;
    std::string mode;
    std::string controlDetail;
    FanHealth health = FanHealth::ok;
    std::optional<CurveReading> curve{}; // for a fan on a curve
};

struct SnapshotPreset {
    std::string name;
    std::string summary;
    Preset rules;
};

using SnapshotPresets = std::vector<SnapshotPreset>;

// Everything one poll hands to the dashboard, window, menus and status item. Typed for the
// readers in this program; as JSON it is one object with a fixed key set.
struct StateSnapshot {
    bool smcConnected = false;
    std::int64_t smcStatusCode = 0;
    bool isRoot = false;
    std::string hwModel;
    std::int64_t fanCount = 0;
    // While the Mac's driver takes no fan writes: the engine's reason.
    std::optional<std::string> fanWritesRefused;
    std::vector<SnapshotFan> fans;
    std::vector<RawSMCSensor> sensors;
    std::vector<HistorySample> history;
    // Display order; polls share one list while the presets and the names they show stay the same.
    std::shared_ptr<const SnapshotPresets> customPresets = std::make_shared<const SnapshotPresets>();
    bool failsafeEngaged = false;
    VentrixSettings settings;              // all shown but the move prompt
    std::optional<JsonObject> lastHwWrite; // from the first fan write on
    // While a save has failed: what could not be saved, where and why (see describeUnsaved).
    std::optional<std::string> saveError;

    // The snapshot as one JSON object with a fixed key set, written directly as compact text: the
    // dashboard receives it every poll.
    std::string toCompactJson() const;
};
