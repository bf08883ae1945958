#pragma once

#include "settings/FanRule.h"
#include "support/JsonValue.h"
#include "settings/VentrixSettings.h"

// Applies the dashboard's partial settings object: each recognised key of the right JSON kind
// is stored, numbers held to their ranges; anything else is ignored key by key. A new control
// sensor also re-targets the single-sensor curves in force.
void applySettingsPatchTo(const JsonValue& patch, VentrixSettings& settings, FanOverrides& fanOverrides);
