#pragma once

#include "fanwarden/RawSMCSensor.h"

#include <optional>
#include <string>
#include <vector>

// The sensor that stands for the CPU: the preferred key when reported, else the first of the
// well-known CPU keys, else the first CPU-group sensor, else the first sensor at all.
std::optional<RawSMCSensor> resolveBestCPUSensor(const std::vector<RawSMCSensor>& from,
                                                 const std::string& preferredKey);
