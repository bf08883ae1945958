/*
 * Checks how extra sensors are merged into an existing sensor list by group. The list is changed
 * in place and only the resulting order of keys is compared. Sensors already present keep their
 * order, and so do the extra ones within their group.
 */
#include "control/SensorMerge.h"

#include "BridgeHarness.h"

#include <gtest/gtest.h>

namespace {

// Reduces a list to its keys, so that a failed comparison prints the order and nothing else.
std::vector<std::string> keysOf(const std::vector<RawSMCSensor>& sensors) {
    std::vector<std::string> keys;
    for (const RawSMCSensor& sensor : sensors)
        keys.push_back(sensor.key);
    return keys;
}

// The nvme sensor lands right after TH0P, before the battery, because Storage already exists. No
// GPU group does, so the first GPU sensor opens one after the battery and the second joins it
// there.
TEST(SensorMerge, EachExtraSensorJoinsTheEndOfItsGroupAndNewGroupsCloseTheList) {
    std::vector<RawSMCSensor> sensors = {makeSensor("TW0P", 40, "Wireless"), makeSensor("TC_AVG", 50, "CPU"),
                                         makeSensor("TC0P", 48, "CPU"), makeSensor("TH0P", 35, "Storage"),
                                         makeSensor("TB0T", 30, "Battery")};
    mergeIntoGroups(sensors, {makeSensor("hwmon/coretemp/coretemp.0/Package id 0", 55, "CPU"),
                              makeSensor("hwmon/coretemp/coretemp.0/Core 0", 53, "CPU"),
                              makeSensor("hwmon/amdgpu/0000:03:00.0/edge", 45, "GPU"),
                              makeSensor("hwmon/nvme/S4EW/Composite", 38, "Storage"),
                              makeSensor("hwmon/iwlwifi_1/0000:04:00.0/temp1", 41, "Wireless"),
                              makeSensor("hwmon/amdgpu/0000:03:00.0/junction", 47, "GPU")});
    EXPECT_EQ(keysOf(sensors),
              (std::vector<std::string>{"TW0P", "hwmon/iwlwifi_1/0000:04:00.0/temp1", "TC_AVG", "TC0P",
                                        "hwmon/coretemp/coretemp.0/Package id 0",
                                        "hwmon/coretemp/coretemp.0/Core 0", "TH0P",
                                        "hwmon/nvme/S4EW/Composite", "TB0T", "hwmon/amdgpu/0000:03:00.0/edge",
                                        "hwmon/amdgpu/0000:03:00.0/junction"}));
}

// The order kept is that within a group and of the groups themselves: "c" shares the GPU group of
// "b" and so moves ahead of "a".
TEST(SensorMerge, WithoutSMCSensorsTheExtraOnesKeepTheirOrder) {
    std::vector<RawSMCSensor> sensors;
    mergeIntoGroups(sensors,
                    {makeSensor("b", 40, "GPU"), makeSensor("a", 40, "CPU"), makeSensor("c", 40, "GPU")});
    EXPECT_EQ(keysOf(sensors), (std::vector<std::string>{"b", "c", "a"}));
}

} // namespace
