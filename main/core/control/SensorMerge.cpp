#include "control/SensorMerge.h"

#include <algorithm>
#include <utility>

void mergeIntoGroups(std::vector<RawSMCSensor>& sensors, std::vector<RawSMCSensor> extra) {
    for (RawSMCSensor& sensor : extra) {
        const auto lastOfGroup =
            std::find_if(sensors.rbegin(), sensors.rend(),
                         [&](const RawSMCSensor& listed) { return listed.group == sensor.group; });
        sensors.insert(lastOfGroup == sensors.rend() ? sensors.end() : lastOfGroup.base(), std::move(sensor));
    }
}
