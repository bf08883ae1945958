#pragma once

#include "fanwarden/RawSMCSensor.h"

#include <vector>

// Adds each extra sensor after the last of its group already listed, so the dashboard shows it in
// its group; a group the list lacks goes at the end. The extra sensors keep their own order.
void mergeIntoGroups(std::vector<RawSMCSensor>& sensors, std::vector<RawSMCSensor> extra);
