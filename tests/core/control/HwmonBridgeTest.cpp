#include "BridgeHarness.h"
#include "FakeHwmonTree.h"
#include "control/HwmonSensorReader.h"
#include "control/MetricsExposition.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Device = FakeHwmonTree::Device;
using FanWrite = ScriptedEngineRunner::FanWrite;

const std::string kDriveKey = "hwmon/nvme/S4EWNF0M123456A/Composite";
const std::string kPackageKey = "hwmon/coretemp/coretemp.0/Package id 0";

// A Mac whose drive and processor package the kernel reads, beside a bridge polling it.
struct HwmonMac {
    TempFolder sysfs;
    FakeHwmonTree tree{sysfs.path()};
    std::filesystem::path drive =
        tree.add(1, Device{"nvme",
                           "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0",
                           {{"serial", "S4EWNF0M123456A"}, {"model", "Samsung SSD 970 EVO Plus 1TB"}},
                           {{1, "40000\n", "Composite"}},
                           {}});
    std::filesystem::path package =
        tree.add(0, Device{"coretemp", "platform/coretemp.0", {}, {{1, "50000\n", "Package id 0"}}, {}});
    HwmonSensorReader reader{sysfs.path()};
    BridgeHarness h{reader};

    HwmonMac() {
        h.changeSettings([](VentrixSettings& s) {
            s.smoothingAlpha = 1.0;
            s.hysteresisC = 0.0;
        });
    }
    void heatDrive(int celsius) {
        FakeHwmonTree::write(drive / "temp1_input", std::to_string(celsius * 1000));
    }
    void heatPackage(int celsius) {
        FakeHwmonTree::write(package / "temp1_input", std::to_string(celsius * 1000));
    }
    // As the kernel removes it: the device's folder and its class link.
    void removeDrive() {
        std::filesystem::remove_all(drive.parent_path().parent_path());
        std::filesystem::remove(std::filesystem::path(sysfs.path()) / "class/hwmon/hwmon1");
    }
    JsonValue poll() {
        return h.poll(
            makeReport({makeFan(0, 1200, 6000, 0)}, {makeSensor("TC0P", 55.0, "CPU", "CPU Proximity")}));
    }
};

std::vector<std::string> keysOf(const JsonValue& snapshot) {
    std::vector<std::string> keys;
    for (const JsonValue& sensor : snapshot.at("sensors"))
        keys.push_back(sensor.at("key").get<std::string>());
    return keys;
}

TEST(HwmonInThePoll, TheSnapshotListsTheKernelsSensorsInTheirGroups) {
    HwmonMac mac;
    const JsonValue snapshot = mac.poll();
    EXPECT_EQ(keysOf(snapshot), (std::vector<std::string>{"TC0P", kPackageKey, kDriveKey}));
    const JsonValue& drive = snapshot.at("sensors").at(2);
    EXPECT_EQ(drive.at("name"), "Samsung SSD 970 EVO Plus 1TB (nvme)");
    EXPECT_EQ(drive.at("group"), "Storage");
    EXPECT_EQ(drive.at("celsius"), 40.0);
}

// Configured sensors that are the kernel's stay as they are while reported; the metrics carry them.
TEST(HwmonInThePoll, TopBarAndControlSensorsMayBeTheKernels) {
    HwmonMac mac;
    mac.h.changeSettings([](VentrixSettings& s) {
        s.topbarSensor = kDriveKey;
        s.controlSensor = kPackageKey;
    });
    mac.poll();
    const auto [topbar, control] = mac.h.onQueue(
        [](SMCEngineBridge& b) { return std::pair(b.settings().topbarSensor, b.settings().controlSensor); });
    EXPECT_EQ(topbar, kDriveKey);
    EXPECT_EQ(control, kPackageKey);
    const auto snapshot = mac.h.bridge.latestSnapshot();
    const std::string metrics = renderMetrics(*snapshot, {}, 1.0);
    EXPECT_NE(metrics.find("ventrix_temperature_celsius{key=\"" + kDriveKey +
                           "\",name=\"Samsung SSD 970 EVO Plus 1TB (nvme)\",group=\"Storage\"} 40"),
              std::string::npos)
        << metrics;
}

// "The hotter of the SMC's CPU proximity and the NVMe drive": the target follows the drive as it
// heats past the proximity, and once the drive is gone the rule runs on what is left, as a rule
// naming a missing SMC sensor does.
TEST(HwmonInThePoll, ACurveFollowsTheHotterOfAnSMCSensorAndADrive) {
    HwmonMac mac;
    mac.h.setRule(0, FanRule{.mode = "Sensor",
                             .sensorKey = "TC0P",
                             .minTemp = 50.0,
                             .maxTemp = 90.0,
                             .sensorKeys = std::vector<std::string>{"TC0P", kDriveKey},
                             .combine = "max"});
    const struct {
        const char* description;
        int driveCelsius;    // 0: the drive removed
        std::int64_t target; // 1200-6000 RPM over 50-90 °C
        const char* detail;
    } steps[] = {
        {"the proximity is the hotter", 40, 1800, "CPU Proximity, hottest of 2 • 55°C"},
        {"the drive heats past it", 70, 3600, "Samsung SSD 970 EVO Plus 1TB (nvme), hottest of 2 • 70°C"},
        {"and further", 80, 4800, "Samsung SSD 970 EVO Plus 1TB (nvme), hottest of 2 • 80°C"},
        {"the drive removed", 0, 1800, "CPU Proximity • 55°C"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.description);
        if (step.driveCelsius > 0)
            mac.heatDrive(step.driveCelsius);
        else
            mac.removeDrive();
        const JsonValue snapshot = mac.poll();
        EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), step.target);
        EXPECT_EQ(fanEntry(snapshot).at("control_detail"), step.detail);
        EXPECT_EQ(mac.h.takeWrites(), (std::vector<FanWrite>{{0, step.target}}));
    }
}

// The processor package is a CPU sensor like the SMC's: the warning names it when it runs hot.
TEST(HwmonInThePoll, AHotPackageRaisesTheTemperatureWarning) {
    HwmonMac mac;
    mac.heatPackage(91);
    mac.poll();
    mac.h.mainThread.drain();
    const auto posted = mac.h.poster.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "High Temperature Warning");
    EXPECT_NE(posted[0].body.find("CPU Package (coretemp) reached 91"), std::string::npos) << posted[0].body;
}

} // namespace
