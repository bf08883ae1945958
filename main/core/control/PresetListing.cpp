/*
 * Caches the finished preset list together with the inputs it was built from. A call compares its
 * inputs with those copies and either returns the same shared list or builds a new one and
 * replaces copies and list together.
 */
#include "control/PresetListing.h"

#include <algorithm>

std::shared_ptr<const SnapshotPresets>
PresetListing::list(const CustomPresets& presets, const SensorsByKey& sensorsByKey,
                    const FansByIndex& fansByIdx, const std::string& controlSensor, bool fahrenheit) {
    // The null check covers the first call, when nothing has been built. The names are compared
    // before the presets, and a single difference is enough to rebuild.
    if (list_ && namesUnchanged(sensorsByKey, fansByIdx, controlSensor) && presets == presets_ &&
        fahrenheit == fahrenheit_)
        return list_;
    // Always a fresh list, never an edit of the old one, because earlier snapshots may still share
    // that.
    auto list = std::make_shared<SnapshotPresets>();
    list->reserve(presets.size());
    for (const std::string& name : customPresetOrder(presets)) {
        const Preset& rules = presets.at(name);
        list->push_back(
            {name, describePresetSummary(rules, sensorsByKey, fansByIdx, controlSensor, fahrenheit), rules});
    }
    presets_ = presets;
    fahrenheit_ = fahrenheit;
    names_ = namesOf(sensorsByKey, fansByIdx, controlSensor);
    list_ = std::move(list);
    return list_;
}

// Copies the names as strings, since the maps only point at sensors and fans of the current
// report, which the next poll replaces.
PresetListing::Names PresetListing::namesOf(const SensorsByKey& sensorsByKey, const FansByIndex& fansByIdx,
                                            const std::string& controlSensor) {
    Names names{controlSensor, {}, {}};
    names.sensors.reserve(sensorsByKey.size());
    for (const auto& [key, sensor] : sensorsByKey)
        names.sensors.emplace_back(std::string(key), sensor->name);
    names.fans.reserve(fansByIdx.size());
    for (const auto& [index, fan] : fansByIdx)
        names.fans.emplace_back(index, fan->name);
    return names;
}

bool PresetListing::namesUnchanged(const SensorsByKey& sensorsByKey, const FansByIndex& fansByIdx,
                                   const std::string& controlSensor) const {
    // The four-iterator form of std::equal also compares lengths, so an added or vanished sensor
    // or fan counts as a change.
    return controlSensor == names_.controlSensor &&
           std::equal(sensorsByKey.begin(), sensorsByKey.end(), names_.sensors.begin(), names_.sensors.end(),
                      [](const auto& now, const auto& then) {
                          return now.first == then.first && now.second->name == then.second;
                      }) &&
           std::equal(fansByIdx.begin(), fansByIdx.end(), names_.fans.begin(), names_.fans.end(),
                      [](const auto& now, const auto& then) {
                          return now.first == then.first && now.second->name == then.second;
                      });
}
