#pragma once

#include "LoadPattern.h"

#include <optional>
#include <string>

// Advances a machine file in real time, two steps a second, until SIGINT or SIGTERM arrives.
// A signal is taken only between steps, so a step is never cut short. Steps the file cannot
// take (it is being replaced by hand, say) are skipped. False when the file cannot be used at
// the start.
bool runInRealTime(const std::string& path, const std::optional<LoadPattern>& load);
