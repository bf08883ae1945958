#include "control/SensorMerge.h"

#include <map>
#include <string>
#include <utility>

// One pass: inserting each reading in place would move the list's tail once for every reading.
void mergeIntoGroups(std::vector<RawSMCSensor>& sensors, std::vector<RawSMCSensor> extra) {
    if (extra.empty())
        return;
    std::map<std::string, size_t> lastOfGroup;
    for (size_t i = 0; i < sensors.size(); ++i)
        lastOfGroup[sensors[i].group] = i;
    // The extra readings by group, in their order; groups the list lacks in the order they first come.
    std::map<std::string, std::vector<RawSMCSensor>> byGroup;
    std::vector<std::string> newGroups;
    for (RawSMCSensor& sensor : extra) {
        std::vector<RawSMCSensor>& group = byGroup[sensor.group];
        if (group.empty() && lastOfGroup.count(sensor.group) == 0)
            newGroups.push_back(sensor.group);
        group.push_back(std::move(sensor));
    }
    std::vector<RawSMCSensor> merged;
    merged.reserve(sensors.size() + extra.size());
    const auto append = [&](const std::string& group) {
        for (RawSMCSensor& sensor : byGroup[group])
            merged.push_back(std::move(sensor));
    };
    for (size_t i = 0; i < sensors.size(); ++i) {
        merged.push_back(std::move(sensors[i]));
        if (lastOfGroup.at(merged.back().group) == i)
            append(merged.back().group);
    }
    for (const std::string& group : newGroups)
        append(group);
    sensors = std::move(merged);
}
