/*
 * Remembers each fan's last positive limits to replace zeros in later readings, and keeps a
 * running peak of its maximum.
 */
#include "control/KnownFanLimits.h"

#include <algorithm>

void KnownFanLimits::mend(std::vector<RawSMCFan>& fans) {
    for (RawSMCFan& fan : fans) {
        Limits& known = known_[fan.index];
        if (fan.minRpm > 0)
            known.minimum = fan.minRpm;
        else
            fan.minRpm = known.minimum;
        if (fan.maxRpm > 0) {
            known.maximum = fan.maxRpm;
            known.highestMaximum = std::max(known.highestMaximum, fan.maxRpm);
        } else {
            // After maxima of 6000, 5500 and 0 the fan gets 5500, while the highest stays 6000; a
            // maximum never read stays 0.
            fan.maxRpm = known.maximum;
        }
    }
}

std::optional<std::int64_t> KnownFanLimits::highestMaximum(std::int64_t fanIndex) const {
    auto found = known_.find(fanIndex);
    if (found == known_.end() || found->second.highestMaximum <= 0)
        return std::nullopt;
    return found->second.highestMaximum;
}

bool hasPlausibleLimits(const RawSMCFan& fan) {
    return fan.minRpm > 0 && fan.maxRpm > fan.minRpm;
}
