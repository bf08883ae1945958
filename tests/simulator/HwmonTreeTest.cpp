// The simulated Mac's own hwmon devices: ventrix-simulator keeps them in a sysfs tree beside the
// machine file, heated with the load, and the application's reader finds them there as in /sys.
#include "SimulatedMacFixture.h"
#include "control/HwmonSensorReader.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

struct Expected {
    const char* profile;
    std::string packageKey, driveKey, driveName;
};

RawSMCSensor sensorWithKey(const std::vector<RawSMCSensor>& sensors, const std::string& key) {
    for (const RawSMCSensor& sensor : sensors)
        if (sensor.key == key)
            return sensor;
    ADD_FAILURE() << "no sensor " << key;
    return {};
}

TEST(SimulatedHwmon, TheIntelProfilesPackageAndDriveHeatWithTheLoad) {
    const Expected cases[] = {
        {"intel-macbook-pro", "hwmon/coretemp/coretemp.0/Package id 0", "hwmon/nvme/C02DK1ZNML7H/Composite",
         "APPLE SSD AP0512N (nvme)"},
        {"intel-imac", "hwmon/coretemp/coretemp.0/Package id 0", "hwmon/nvme/S4EWNF0M812345K/Composite",
         "Samsung SSD 970 EVO Plus 1TB (nvme)"},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.profile);
        SimulatedMacFixture mac(c.profile);
        const HwmonSensorReader reader(mac.path() + ".sysfs");
        mac.step(300, 0);
        const auto idle = reader.readChannels();
        ASSERT_EQ(idle.size(), 2u);
        mac.step(300, 100);
        const std::vector<RawSMCSensor> busy = HwmonSensorReader(mac.path() + ".sysfs").readSensors();
        ASSERT_EQ(busy.size(), 2u);

        const RawSMCSensor package = sensorWithKey(busy, c.packageKey);
        const RawSMCSensor drive = sensorWithKey(busy, c.driveKey);
        EXPECT_EQ(package.name, "CPU Package (coretemp)");
        EXPECT_EQ(drive.name, c.driveName);
        // The package runs just above the cores; the drive warms by a share of their rise.
        EXPECT_NEAR(package.celsius, mac.cpuCelsius() + 2.0, 1.0);
        EXPECT_GT(package.celsius, idle[0].celsius + 15);
        EXPECT_GT(drive.celsius, idle[1].celsius + 4);
        EXPECT_LT(drive.celsius, package.celsius - 20);

        // The engine reads the lines as comments: the SMC's report has none of them.
        for (const auto& sensor : mac.report()["sensors"])
            EXPECT_EQ(sensor["key"].get<std::string>().find("hwmon"), std::string::npos);
    }
}

TEST(SimulatedHwmon, AMachineFileWithoutThemGetsNoTree) {
    SimulatedMacFixture mac("apple-silicon-macbook-pro");
    mac.step(10, 50);
    EXPECT_FALSE(std::filesystem::exists(mac.path() + ".sysfs"));
}

} // namespace
