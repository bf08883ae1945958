#pragma once

#include "fanwarden/RawSMCFan.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The engine reports a limit it could not read as 0. A zero limit is unknown, never a speed:
// the last limits read for the fan stand in for it, and the highest maximum ever read is what
// the failsafe may still ask of a fan whose maximum reads no more.
class KnownFanLimits {
  public:
    // Learns the limits each fan reports and fills in the ones it could not.
    void mend(std::vector<RawSMCFan>& fans);
    // The highest maximum read for the fan since launch.
    std::optional<std::int64_t> highestMaximum(std::int64_t fanIndex) const;

  private:
    struct Limits {
        std::int64_t minimum = 0;
        std::int64_t maximum = 0;
        std::int64_t highestMaximum = 0;
    };
    std::map<std::int64_t, Limits> known_;
};

// Whether the fan's limits may bound a forced speed: a minimum above 0 and a maximum above it.
// A fan without them is never forced by a rule.
bool hasPlausibleLimits(const RawSMCFan& fan);
