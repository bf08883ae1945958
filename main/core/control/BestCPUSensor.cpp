/*
 * Picks one sensor by running the same first-match search with ever looser conditions and stopping
 * at the first hit. The result is empty only when the list itself is empty.
 */
#include "control/BestCPUSensor.h"

#include <algorithm>
#include <array>

namespace {

// Order is priority: an earlier key wins even when a later one comes first in the report.
const std::array<const char*, 8> kPreferredCPUKeys = {"TC_AVG", "TC0F", "TC0P", "TC0D",
                                                      "Tp01",   "Tp09", "Te05", "Tf04"};

// Returns a copy, so the result does not depend on the searched vector staying alive.
std::optional<RawSMCSensor> firstWhere(const std::vector<RawSMCSensor>& sensors, auto predicate) {
    auto found = std::find_if(sensors.begin(), sensors.end(), predicate);
    if (found == sensors.end())
        return std::nullopt;
    return *found;
}

} // namespace

std::optional<RawSMCSensor> resolveBestCPUSensor(const std::vector<RawSMCSensor>& from,
                                                 const std::string& preferredKey) {
    auto withKey = [&](const std::string& key) {
        return firstWhere(from, [&](const RawSMCSensor& s) { return s.key == key; });
    };
    if (!preferredKey.empty())
        if (auto sensor = withKey(preferredKey))
            return sensor;
    for (const char* key : kPreferredCPUKeys)
        if (auto sensor = withKey(key))
            return sensor;
    if (auto sensor = firstWhere(from, [](const RawSMCSensor& s) { return s.group == "CPU"; }))
        return sensor;
    if (!from.empty())
        return from.front();
    return std::nullopt;
}
