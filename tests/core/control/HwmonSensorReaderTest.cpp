/*
 * Builds small sysfs trees in temporary folders, runs HwmonSensorReader over them and compares the
 * sensors it returns. For a one-off read, a table of devices is paired with hwmon numbers, written
 * out as folders and read by a fresh reader, so nothing carries over to the next read. The last
 * tests instead keep one reader alive while the tree changes under it, because what it remembers
 * between reads, its found devices and its open inputs, is what they examine.
 */
#include "control/HwmonSensorReader.h"

#include "FakeHwmonTree.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Device = FakeHwmonTree::Device;

const std::string kNvme0Path = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
const std::string kNvme1Path = "pci0000:00/0000:00:1c.4/0000:3e:00.0/nvme/nvme1";

// A Mac's SMC beside what users most want fans to follow, and the channels that read nothing.
std::vector<Device> machineDevices(bool drivesSwapped) {
    // Channel 10 carries "Core 8", so keys and names follow the label, not the channel number.
    // Sorting the file names as text would put temp10_input ahead of temp1_input, while the
    // expected list has it last.
    Device coretemp{"coretemp",
                    "platform/coretemp.0",
                    {},
                    {{1, "52000\n", "Package id 0"},
                     {2, "49000\n", "Core 0"},
                     {3, "51000\n", "Core 1"},
                     {10, "47000\n", "Core 8"}},
                    {}};
    // The serial and model are padded with blanks; the expected key and name have none at the end.
    Device evo{"nvme",
               drivesSwapped ? kNvme1Path : kNvme0Path,
               {{"serial", "S4EWNF0M123456A     "}, {"model", "Samsung SSD 970 EVO Plus 1TB            "}},
               {{1, "38850\n", "Composite"}, {2, "41850\n", "Sensor 1"}},
               {}};
    Device wd{"nvme",
              drivesSwapped ? kNvme0Path : kNvme1Path,
              {{"serial", "21223K801234"}, {"model", "WD_BLACK SN850X 2000GB"}},
              {{1, "44850\n", "Composite"}},
              {}};
    // The key takes the last PCI address of the path, 0000:03:00.0; those before it are the
    // bridges above the card. "mem" has a label but no data, so only edge and junction are
    // expected back.
    Device amdgpu{"amdgpu",
                  "pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:00.0/0000:03:00.0",
                  {},
                  {{1, "55000\n", "edge"}, {2, "61000\n", "junction"}, {3, "", "mem"}},
                  {{"power1_average", "15000000\n"}}};
    // With no serial the key falls back on the wwid, its runs of blanks squeezed to one each. The
    // channel has no label either, so the key ends in temp1 and the name is the model alone.
    Device sata{"drivetemp",
                drivesSwapped ? "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"
                              : "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0",
                {{"wwid", "t10.ATA     ST1000LM024 HN-M101MBB                  S2ZUJ9AD123456"},
                 {"model", "ST1000LM024 HN-M"}},
                {{1, "33000\n", ""}},
                {}};
    Device wifi{"iwlwifi_1", "pci0000:00/0000:00:1c.0/0000:04:00.0", {}, {{1, "40000\n", ""}}, {}};
    // An empty device path is keyed as "virtual". Channel 1 at 140 °C is dropped, yet channel 2
    // keeps its own number in temp2 and "Temperature 2": the numbering does not close up over the
    // gap.
    Device hot{"acpitz", "", {}, {{1, "140000\n", ""}, {2, "27800\n", ""}}, {}};
    Device smc{"applesmc", "platform/applesmc.768", {}, {{1, "45000\n", "TC0P"}}, {}};
    // The number lists given to readMachine refer to this order by position, without a check, so a
    // device added here needs a further number in each list.
    return {coretemp, evo, wd, amdgpu, wifi, hot, smc, sata};
}

std::vector<RawSMCSensor> readTree(const std::vector<std::pair<int, Device>>& numbered) {
    TempFolder folder;
    FakeHwmonTree tree(folder.path());
    for (const auto& [number, device] : numbered)
        tree.add(number, device);
    return HwmonSensorReader(folder.path()).readSensors();
}

std::vector<RawSMCSensor> readMachine(const std::vector<int>& numbers, bool drivesSwapped = false) {
    std::vector<std::pair<int, Device>> numbered;
    const std::vector<Device> devices = machineDevices(drivesSwapped);
    for (size_t i = 0; i < devices.size(); ++i)
        numbered.emplace_back(numbers[i], devices[i]);
    return readTree(numbered);
}

// Twelve readings of the table survive, ordered by device key and, within a device, by channel:
// "Package id 0" (channel 1) precedes "Core 0" (channel 2), which sorting whole keys would
// reverse.
TEST(HwmonSensorReader, KeysNamesAndGroupsOfEveryPlausibleTemperature) {
    struct Expected {
        std::string key, name, group, icon;
        double celsius, fahrenheit;
    };
    const std::vector<Expected> expected = {
        {"hwmon/acpitz/virtual/temp2", "Temperature 2 (acpitz)", "System", "laptop", 27.8, 82.0},
        {"hwmon/amdgpu/0000:03:00.0/edge", "GPU Edge (amdgpu)", "GPU", "gpu", 55.0, 131.0},
        {"hwmon/amdgpu/0000:03:00.0/junction", "GPU Junction (amdgpu)", "GPU", "gpu", 61.0, 141.8},
        {"hwmon/coretemp/coretemp.0/Package id 0", "CPU Package (coretemp)", "CPU", "cpu", 52.0, 125.6},
        {"hwmon/coretemp/coretemp.0/Core 0", "CPU Core 0 (coretemp)", "CPU", "cpu", 49.0, 120.2},
        {"hwmon/coretemp/coretemp.0/Core 1", "CPU Core 1 (coretemp)", "CPU", "cpu", 51.0, 123.8},
        {"hwmon/coretemp/coretemp.0/Core 8", "CPU Core 8 (coretemp)", "CPU", "cpu", 47.0, 116.6},
        {"hwmon/drivetemp/t10.ATA ST1000LM024 HN-M101MBB S2ZUJ9AD123456/temp1",
         "ST1000LM024 HN-M (drivetemp)", "Storage", "ssd", 33.0, 91.4},
        {"hwmon/iwlwifi_1/0000:04:00.0/temp1", "Wi-Fi (iwlwifi_1)", "Wireless", "wifi", 40.0, 104.0},
        {"hwmon/nvme/21223K801234/Composite", "WD_BLACK SN850X 2000GB (nvme)", "Storage", "ssd", 44.9, 112.8},
        {"hwmon/nvme/S4EWNF0M123456A/Composite", "Samsung SSD 970 EVO Plus 1TB (nvme)", "Storage", "ssd",
         38.9, 102.0},
        {"hwmon/nvme/S4EWNF0M123456A/Sensor 1", "Samsung SSD 970 EVO Plus 1TB Sensor 1 (nvme)", "Storage",
         "ssd", 41.9, 107.4},
    };
    const std::vector<RawSMCSensor> sensors = readMachine({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(sensors.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(sensors[i].key, expected[i].key);
        EXPECT_EQ(sensors[i].name, expected[i].name);
        EXPECT_EQ(sensors[i].group, expected[i].group);
        EXPECT_EQ(sensors[i].icon, expected[i].icon);
        EXPECT_EQ(sensors[i].type, "hwmon");
        EXPECT_DOUBLE_EQ(sensors[i].celsius, expected[i].celsius);
        // Fahrenheit is worked out from the rounded Celsius: 38850 gives 38.9, then 38.9 * 1.8 +
        // 32 = 102.02, shown as 102.0, where 38.85 itself would give 101.93 and so 101.9.
        EXPECT_DOUBLE_EQ(sensors[i].fahrenheit, expected[i].fahrenheit);
    }
}

TEST(HwmonSensorReader, ARenumberedBootGivesTheSameSensors) {
    const auto reference = readMachine({0, 1, 2, 3, 4, 5, 6, 7});
    // Other hwmonN numbers, and the drives probed the other way round (nvme0 is now nvme1, the SATA
    // drive on another port).
    EXPECT_EQ(readMachine({6, 3, 11, 0, 2, 1, 4, 9}), reference);
    EXPECT_EQ(readMachine({4, 5, 1, 2, 3, 7, 6, 0}, true), reference);
}

TEST(HwmonSensorReader, NoKeyLooksLikeAnSMCKeyAndNoNameLikeACatalogueOne) {
    for (const RawSMCSensor& sensor : readMachine({0, 1, 2, 3, 4, 5, 6, 7})) {
        EXPECT_GT(sensor.key.size(), 6u) << sensor.key; // SMC keys are 4 bytes, "TC_AVG" 6
        EXPECT_EQ(sensor.key.rfind("hwmon/", 0), 0u) << sensor.key;
        EXPECT_NE(sensor.name.find(" ("), std::string::npos) << sensor.name;
    }
}

TEST(HwmonSensorReader, ChannelsThatReadNothingAreLeftOut) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"above 135 °C", "135000\n"}, {"at 1 °C", "1000\n"},
        {"below zero", "-5000\n"},    {"no data", ""},
        {"not a number", "N/A\n"},    {"trailing junk", "45000x\n"},
    };
    // The device has one channel, so an empty result means that very reading was refused. The
    // limits count as outside: 135000 is exactly 135 °C and 1000 exactly 1 °C. "45000x" begins
    // with a plausible number, so parsing must not simply stop at the first non-digit.
    for (const auto& [what, input] : cases) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(readTree({{0, Device{"drivetemp",
                                         "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0",
                                         {{"model", "ST1000LM024"}},
                                         {{1, input, ""}},
                                         {}}}})
                        .empty());
    }
}

TEST(HwmonSensorReader, TheSMCsOwnDriversAndOtherChannelsAreLeftOut) {
    // 45 °C is a plausible reading, so the first two devices are left out for their driver's name.
    // The graphics card has only a limit, temp1_crit, and no temp1_input, so there is no
    // temperature to take.
    const auto sensors = readTree({
        {0, Device{"applesmc", "platform/applesmc.768", {}, {{1, "45000\n", "TC0P"}}, {}}},
        {1, Device{"macsmc_hwmon", "platform/macsmc-hwmon", {}, {{1, "45000\n", "Tp01"}}, {}}},
        {2, Device{"amdgpu",
                   "pci0000:00/0000:03:00.0",
                   {},
                   {},
                   {{"power1_average", "15000000\n"},
                    {"fan1_input", "1200\n"},
                    {"in0_input", "800\n"},
                    {"temp1_crit", "100000\n"}}}},
    });
    EXPECT_TRUE(sensors.empty());
}

TEST(HwmonSensorReader, AMissingOrEmptyTreeHasNoSensors) {
    EXPECT_TRUE(HwmonSensorReader("/nonexistent/sysfs").readSensors().empty());
    TempFolder folder;
    EXPECT_TRUE(HwmonSensorReader(folder.path()).readSensors().empty());
}

TEST(HwmonSensorReader, AnUnreadableInputIsLeftOut) {
    TempFolder folder;
    FakeHwmonTree tree(folder.path());
    const auto hwmon =
        tree.add(0, Device{"coretemp", "platform/coretemp.0", {}, {{1, "50000\n", "Core 0"}}, {}});
    // A directory can be opened for reading on Linux, but reading from it fails with EISDIR, so
    // the error comes after the open. The healthy channel beside it must still be reported.
    std::filesystem::create_directory(hwmon / "temp2_input"); // a read that fails
    const auto sensors = HwmonSensorReader(folder.path()).readSensors();
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(sensors[0].key, "hwmon/coretemp/coretemp.0/Core 0");
}

} // namespace

namespace {

// The reader finds the devices once and then reads only their inputs: a device plugged in shows
// within the scan interval, one taken out leaves at once, and a channel without data stays known.
TEST(HwmonSensorReader, DevicesThatComeAndGoAreFoundAgain) {
    TempFolder folder;
    FakeHwmonTree tree(folder.path());
    const auto package =
        tree.add(0, Device{"coretemp", "platform/coretemp.0", {}, {{1, "50000\n", "Package id 0"}}, {}});
    HwmonSensorReader reader(folder.path());
    ASSERT_EQ(reader.readSensors().size(), 1u);

    FakeHwmonTree::write(package / "temp1_input", ""); // no data now: not a reason to look again
    EXPECT_TRUE(reader.readSensors().empty());
    FakeHwmonTree::write(package / "temp1_input", "51000\n");

    const auto drive = tree.add(1, Device{"nvme",
                                          "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0",
                                          {{"serial", "S4EW"}, {"model", "Samsung SSD 970"}},
                                          {{1, "40000\n", "Composite"}},
                                          {}});
    int reads = 0;
    while (reader.readSensors().size() == 1 && ++reads <= HwmonSensorReader::kReadsBetweenScans) {
    }
    // Call the first read, which scanned, number 0; the emptied one is 1 and the loop starts at 2.
    // With an interval of 10 and a scan at read 10, reads 2 to 9 miss the drive: 10 - 2 = 8. Had
    // the emptied channel set off a scan at read 1, the next would come at 11 and 9 reads would
    // miss it, breaking the bound.
    EXPECT_LE(reads, HwmonSensorReader::kReadsBetweenScans - 2);
    EXPECT_EQ(reader.readSensors().size(), 2u);

    // Two levels up from the hwmon folder is the device's own folder. The single read that follows
    // must already be without the drive, however far off the next regular scan is.
    std::filesystem::remove_all(drive.parent_path().parent_path());
    std::filesystem::remove(std::filesystem::path(folder.path()) / "class/hwmon/hwmon1");
    const auto left = reader.readSensors();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].key, "hwmon/coretemp/coretemp.0/Package id 0");
    EXPECT_DOUBLE_EQ(left[0].celsius, 51.0);
}

// On the kernel's /sys the inputs stay open between reads, as an attribute read again from its start
// shows its value of the moment: the readings are those a reader that reopens them gets.
TEST(HwmonSensorReader, InputsKeptOpenReadTheirValueOfTheMoment) {
    TempFolder folder;
    FakeHwmonTree tree(folder.path());
    const auto package =
        tree.add(0, Device{"coretemp", "platform/coretemp.0", {}, {{1, "50000\n", "Package id 0"}}, {}});
    HwmonSensorReader kept(folder.path(), HwmonSensorReader::Files::keptOpen);
    for (const char* value : {"50000\n", "73500\n", "", "41250\n"}) {
        SCOPED_TRACE(value);
        FakeHwmonTree::write(package / "temp1_input", value);
        EXPECT_EQ(kept.readSensors(), HwmonSensorReader(folder.path()).readSensors());
    }
    ASSERT_EQ(kept.readSensors().size(), 1u);
    // 41250 is 41.25 °C, half way between two decimals, and goes up to 41.3.
    EXPECT_DOUBLE_EQ(kept.readSensors()[0].celsius, 41.3);
}

} // namespace
