/*
 * Checks the macsmc_hwmon transport against a fake /sys made of plain files. lay_out writes a
 * Mac's channels, fans, parameter and model into a FakeSys. The first tests open the transport on
 * those paths in this process and go through SMCReadKey and SMCWriteKey; two more cover the folder
 * search and the model reader. The EngineOnMacSmcHwmon tests mount the tree over /sys for the real
 * engine and compare its replies and the files left behind, and are skipped where private mounts
 * do not work.
 */
#include <cerrno>
#include "transport/MacSmcHwmonTransport.h"
#include "EngineProcess.h"
#include "SMC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Root of the source tree, under which the expected reports in tests/data are found.
const std::string kSource = VENTRIX_SOURCE_DIR;

// A fake /sys of plain files and links, removed afterwards.
class FakeSys {
  public:
    FakeSys() {
        std::string pattern = fs::temp_directory_path() / "macsmc-XXXXXX";
        // mkdtemp fills in the X's in place, so two FakeSys objects never share a folder and a
        // test may build a fresh one for each case.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        base_ = pattern;
    }
    ~FakeSys() { fs::remove_all(base_); }

    // An empty name gives the root without a trailing slash, the form handed to the engine as
    // sysTree.
    std::string path(const std::string& name = "") const { return name.empty() ? base_ : base_ + "/" + name; }

    // Creates missing parent folders, then replaces the file's text.
    void put(const std::string& name, const std::string& text, fs::perms mode = fs::perms(0644)) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << text;
        // The mode comes last, because without root a file already at 0444 could not be opened for
        // writing.
        fs::permissions(path(name), mode);
    }
    // The target is stored as given and resolved from the link's own folder. Relative targets
    // therefore keep working when the tree is mounted at /sys.
    void link(const std::string& name, const std::string& target) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        fs::create_directory_symlink(target, path(name));
    }
    // A missing file reads as an empty string, so a comparison with expected text fails instead of
    // throwing.
    std::string contents(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Every file's text, to show that nothing changed.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        // The iterator does not follow folder links, so the driver's files appear once, under
        // devices. Links are tested first because is_regular_file looks through them. Folders and
        // links are recorded as well, so an entry added or removed changes the map too; modes and
        // link targets are not part of it.
        for (const auto& entry : fs::recursive_directory_iterator(base_))
            files[entry.path().string()] = entry.is_symlink() ? "->"
                                           : entry.is_regular_file()
                                               ? contents(entry.path().lexically_relative(base_))
                                               : "/";
        return files;
    }

  private:
    std::string base_;
};

// Where the driver's hwmon folder sits under the SMC's platform device, and how the class folder
// reaches it.
const std::string kDriverFolder = "devices/platform/soc/23e400000.smc/macsmc-hwmon/hwmon/hwmon3";
// Relative to the fake root, like the driver folder, so the same constants serve the transport
// tests and the engine's /sys.
const std::string kParameter = "module/macsmc_hwmon/parameters/fan_control";
const std::string kModel = "firmware/devicetree/base/model";

// One machine's part of the tree; the labelled channels are the same for every Mac here.
struct Mac {
    std::string model; // the device tree's text, before its NUL
    // File name in the driver's folder to its text. An empty map is a Mac without fans.
    std::map<std::string, std::string> fans;
};

// The labelled channels as the device trees give them: three temperatures of the catalogue, one
// temperature the catalogue lacks, one with a label no key is known for, and channels that are no
// temperatures at all.
const std::map<std::string, std::string> kChannels = {
    {"temp1_label", "NAND Flash Temperature\n"},
    {"temp1_input", "34500\n"},
    {"temp2_label", "Battery Hotspot Temperature\n"},
    {"temp2_input", "29500\n"},
    {"temp3_label", "WiFi/BT Module Temperature\n"},
    {"temp3_input", "41000\n"},
    {"temp4_label", "Charge Regulator Temperature\n"},
    {"temp4_input", "38000\n"},
    {"temp5_label", "Ambient Air\n"},
    {"temp5_input", "27000\n"},
    {"power1_label", "Total System Power\n"},
    {"power1_input", "9250000\n"},
    {"in1_label", "AC Input Voltage\n"},
    {"in1_input", "20100\n"},
    {"curr1_label", "AC Input Current\n"},
    {"curr1_input", "1500\n"},
};

const Mac kMacMini{"Apple Mac mini (M2, 2023)",
                   {{"fan1_input", "1702\n"},
                    {"fan1_label", "Fan\n"},
                    {"fan1_min", "1700\n"},
                    {"fan1_max", "4900\n"},
                    {"fan1_target", "1700\n"}}};
// The two fans differ in speed, maximum and target, so a value taken from the wrong fan shows up
// in the comparisons. Both targets end in a newline, which a target written by the engine does
// not.
const Mac kMacBookPro{"Apple MacBook Pro (14-inch, M2 Pro, 2023)",
                      {{"fan1_input", "2318\n"},
                       {"fan1_label", "Fan 1\n"},
                       {"fan1_min", "1200\n"},
                       {"fan1_max", "5779\n"},
                       {"fan1_target", "2317\n"},
                       {"fan2_input", "2490\n"},
                       {"fan2_label", "Fan 2\n"},
                       {"fan2_min", "1200\n"},
                       {"fan2_max", "6241\n"},
                       {"fan2_target", "2490\n"}}};
const Mac kMacBookAir{"Apple MacBook Air (13-inch, M2, 2022)", {}};

// The parameter and the target modes are set separately so that tests can make them disagree, for
// example "N" with targets left writable.
struct Driver {
    std::optional<std::string> fanControl; // the parameter file's text; absent without one
    bool targetsWritable = true;           // 0644 as with fan_control=1, else 0444
};
const Driver kFanControlOn{"Y\n", true};
const Driver kFanControlOff{"N\n", false};

// The Mac's driver in a fake /sys, beside another hwmon device with a fan of its own that must not be
// taken for it.
void lay_out(const FakeSys& sys, const Mac& mac, const Driver& driver) {
    sys.put(kDriverFolder + "/name", "macsmc_hwmon\n");
    for (const auto& [name, text] : kChannels)
        sys.put(kDriverFolder + "/" + name, text, fs::perms(0444));
    for (const auto& [name, text] : mac.fans) {
        // Only target files can be writable, and only when the driver is laid out that way;
        // speeds, limits and labels stay 0444.
        const bool target = name.ends_with("_target");
        sys.put(kDriverFolder + "/" + name, text, fs::perms(target && driver.targetsWritable ? 0644 : 0444));
    }
    // From class/hwmon, "../../" leads back to the root of the tree, so the link resolves both in
    // the temporary folder and under /sys.
    sys.link("class/hwmon/hwmon3", "../../" + kDriverFolder);
    sys.put("devices/platform/cros-ec-hwmon/hwmon/hwmon0/name", "cros_ec\n");
    // A speed no Mac here has, so a fan read from the wrong device would stand out.
    sys.put("devices/platform/cros-ec-hwmon/hwmon/hwmon0/fan1_input", "999\n");
    sys.link("class/hwmon/hwmon0", "../../devices/platform/cros-ec-hwmon/hwmon/hwmon0");
    // Without a value the parameter file is left out altogether, which is a different case from
    // one holding "N".
    if (driver.fanControl)
        sys.put(kParameter, *driver.fanControl);
    // Device tree strings end in a NUL, which the model reader has to drop.
    sys.put(kModel, mac.model + std::string(1, '\0'), fs::perms(0444));
}

// ---- The transport in this process -------------------------------------------------------------

class MacSmcHwmonTransportTest : public ::testing::Test {
  protected:
    // Passes the three paths directly, so these tests do not depend on the search through the
    // class folder.
    void open(const Mac& mac, const Driver& driver) {
        lay_out(sys, mac, driver);
        std::unique_ptr<MacSmcHwmonTransport> opened;
        ASSERT_EQ(MacSmcHwmonTransport::open(
                      {sys.path(kDriverFolder), sys.path(kParameter), sys.path(kModel)}, opened),
                  kIOReturnSuccess);
        transport = std::move(opened);
    }
    // A borrowed pointer: the fixture keeps ownership, and open() has to come first.
    SMCConnection conn() const { return transport.get(); }

    // Declared before the transport, so it is destroyed after it and the files outlive whatever
    // the transport holds.
    FakeSys sys;
    std::unique_ptr<MacSmcHwmonTransport> transport;
};

TEST_F(MacSmcHwmonTransportTest, SynthesisesKeysFromTheLabelledChannels) {
    open(kMacBookPro, kFanControlOn);
    struct Case {
        const char* key;
        const char* type;
        uint32_t size;
        double value;
    };
    // fanN is the SMC's fan N-1; the driver shows no mode, so every fan reads as the SMC's.
    const Case cases[] = {
        {"FNum", "ui8 ", 1, 2},    {"F0Ac", "flt ", 4, 2318}, {"F0Mn", "flt ", 4, 1200},
        {"F0Mx", "flt ", 4, 5779}, {"F1Tg", "flt ", 4, 2490}, {"F1Md", "ui8 ", 1, 0},
        {"TH0x", "flt ", 4, 34.5}, {"TB0T", "flt ", 4, 29.5}, {"TW0P", "flt ", 4, 41},
    };
    // The expected values all fit a 32-bit float exactly, 34.5 and 29.5 included, so comparing
    // them as doubles needs no tolerance.
    for (const Case& c : cases) {
        SMCKeyValue value;
        ASSERT_EQ(SMCReadKey(c.key, &value, conn()), kIOReturnSuccess) << c.key;
        EXPECT_STREQ(value.typeText, c.type) << c.key;
        EXPECT_EQ(value.dataSize, c.size) << c.key;
        EXPECT_DOUBLE_EQ(decode_smc_value(value), c.value) << c.key;
    }
    SMCKeyValue name;
    ASSERT_EQ(SMCReadKey("F1ID", &name, conn()), kIOReturnSuccess);
    // The name starts at byte 4 of the value, and dataSize counts those four leading bytes as
    // well.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.bytes + 4), name.dataSize - 4), "Fan 2");

    // A label no key is known for, and the channels that are no temperatures, give no key at all.
    for (const char* key : {"TA0P", "F2Ac", "F2Md", "FS! ", "Ftst", "F0md"}) {
        // F2Ac and F2Md would belong to a third fan. F0md differs from a fan mode key only in the
        // case of one letter, so key names have to match exactly.
        SMCKeyValue value;
        EXPECT_EQ(SMCReadKey(key, &value, conn()), kIOReturnNotFound) << key;
    }
    EXPECT_EQ(transport->model(), "Apple MacBook Pro (14-inch, M2 Pro, 2023)");
}

// Runs through writes that must leave the tree alone, then forces fan 2 and hands it back,
// checking that fan 1 keeps its text throughout.
TEST_F(MacSmcHwmonTransportTest, WritesReachOnlyTheTargetFiles) {
    open(kMacBookPro, kFanControlOn);
    // Taken after the transport is open, so the comparison covers the writes alone.
    const auto before = sys.snapshot();
    struct Case {
        const char* key;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // flt values travel as the four bytes of a float in the machine's own order, hence the memcpy.
    const float speed = 3000.0f, zero = 0.0f;
    std::vector<uint8_t> speedBytes(4), zeroBytes(4);
    std::memcpy(speedBytes.data(), &speed, 4);
    std::memcpy(zeroBytes.data(), &zero, 4);
    // Each entry must leave the files unchanged, including the last one, which is accepted. The
    // two-byte value for F0Tg is turned down because the target is a four-byte flt, and F0Mn and
    // TH0x because limits and temperatures take no writes.
    const Case refused[] = {
        {"F0Md", {2}, false},       // no mode but the two
        {"F0Tg", zeroBytes, false}, // a hand-back goes through the mode key
        {"F0Tg", {0x2E, 0xE0}, false}, {"F0Mn", speedBytes, false},
        {"F2Tg", speedBytes, false}, // no third fan
        {"FNum", {1}, false},          {"TH0x", speedBytes, false},
        {"F0Md", {1}, true}, // taken; the target write that follows forces the fan
    };
    // Compares whether the write succeeded with what was expected, so the exact error code of a
    // refusal is left open.
    for (const Case& c : refused)
        EXPECT_EQ(SMCWriteKey(c.key, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), conn()) ==
                      kIOReturnSuccess,
                  c.accepted)
            << c.key;
    EXPECT_EQ(sys.snapshot(), before);

    // F1 is the driver's fan2: 3000.0 arrives there as the text "3000", without a newline.
    ASSERT_EQ(SMCWriteKey("F1Tg", speedBytes.data(), 4, conn()), kIOReturnSuccess);
    EXPECT_EQ(sys.contents(kDriverFolder + "/fan2_target"), "3000");
    const uint8_t release = 0;
    // Mode 0 hands the fan back, which for this driver means writing 0 to its target.
    ASSERT_EQ(SMCWriteKey("F1Md", &release, 1, conn()), kIOReturnSuccess);
    EXPECT_EQ(sys.contents(kDriverFolder + "/fan2_target"), "0");
    EXPECT_EQ(sys.contents(kDriverFolder + "/fan1_target"), "2317\n");
}

// Builds a class folder for each case and checks which entry find_hwmon_folder picks, as a full
// path.
TEST(HwmonFolder, IsFoundByItsNameWhateverItsNumber) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> names; // class entry -> its name file
        std::optional<std::string> found;
    };
    // The lowest entry is chosen by number: as text "hwmon12" would sort before "hwmon4". The name
    // has to match as a whole, so neither "macsmc" nor "macsmc_hwmon_battery" counts, and an entry
    // needs digits after "hwmon".
    const Case cases[] = {
        {"beside others",
         {{"hwmon0", "nvme\n"}, {"hwmon7", "macsmc_hwmon\n"}, {"hwmon2", "macsmc\n"}},
         "hwmon7"},
        {"lowest of two", {{"hwmon12", "macsmc_hwmon\n"}, {"hwmon4", "macsmc_hwmon\n"}}, "hwmon4"},
        {"not an hwmon entry", {{"power", "macsmc_hwmon\n"}, {"hwmonX", "macsmc_hwmon\n"}}, std::nullopt},
        {"name with more after it", {{"hwmon1", "macsmc_hwmon_battery\n"}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeSys sys;
        // Made up front so that the case without names searches an existing, empty folder.
        fs::create_directories(sys.path("class/hwmon"));
        for (const auto& [entry, name] : c.names)
            sys.put("class/hwmon/" + entry + "/name", name);
        EXPECT_EQ(find_hwmon_folder(sys.path("class/hwmon"), "macsmc_hwmon"),
                  c.found ? std::optional(sys.path("class/hwmon/" + *c.found)) : std::nullopt)
            << c.name;
    }
    // A class folder that does not exist gives no result, just like an empty one.
    EXPECT_EQ(find_hwmon_folder("/nonexistent/class/hwmon", "macsmc_hwmon"), std::nullopt);
}

TEST(DeviceTreeModel, DropsTheNulThatEndsIt) {
    // Lengths are given because a string built from a plain literal would stop at the first NUL:
    // 37 characters and the NUL make 38. With two strings in the file the first one counts, and a
    // text that is empty before its NUL gives no model.
    const struct {
        std::string text;
        std::optional<std::string> model;
    } cases[] = {
        {std::string("Apple MacBook Air (13-inch, M2, 2022)\0", 38), "Apple MacBook Air (13-inch, M2, 2022)"},
        {"Apple Mac Studio (M1 Max, 2022)", "Apple Mac Studio (M1 Max, 2022)"},
        {std::string("Apple Mac mini (M2, 2023)\0second\0", 33), "Apple Mac mini (M2, 2023)"},
        {std::string("\0", 1), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeSys sys;
        sys.put("model", c.text);
        EXPECT_EQ(read_device_tree_model(sys.path("model")), c.model) << c.text;
    }
    // A missing file is the same as no model, not an error.
    EXPECT_EQ(read_device_tree_model("/nonexistent/model"), std::nullopt);
}

// ---- The real engine, seeing a fake /sys ---------------------------------------------------------

class EngineOnMacSmcHwmon : public ::testing::Test {
  protected:
    // Skipping in SetUp keeps the test body from running, so no test here needs its own check for
    // mounts.
    void SetUp() override {
        if (!private_sys_works())
            GTEST_SKIP() << "no private mount namespace on this machine";
    }
    // Runs the engine on the fixture's own tree. Tests that need a new tree for each case call
    // run_engine themselves, with the same euid replacement where they compare whole replies.
    EngineRun run(const std::vector<std::string>& arguments) const {
        EngineOptions options;
        options.sysTree = sys.path();
        EngineRun result = run_engine(arguments, options);
        // Without root the run is root of its own user namespace.
        result.out = with_own_euid(result.out);
        return result;
    }

    FakeSys sys;
};

// Matches what with_own_euid puts into a reply, so expected texts can be built with it.
std::string euid_text() {
    return std::to_string(geteuid());
}

// One whole line of the report with its indentation and newline, ready to be inserted into an
// expected file.
const std::string kRefusedLine =
    "  \"fan_writes_refused\": \"the kernel's macsmc_hwmon driver allows fan control "
    "only with fan_control=1\",\n";

// With fan control on, the report is the one any Mac's would be; with it off, the one member more says
// why writes will fail, and a fanless Mac has nothing to refuse.
TEST_F(EngineOnMacSmcHwmon, ReportsTheFansAndCatalogueSensors) {
    // The same expected file serves a Mac with fan control on and off. A missing parameter file
    // counts as off even though the targets are writable, and the Mac without fans gets no extra
    // line.
    const struct {
        const char* name;
        const Mac& mac;
        Driver driver;
        const char* expected;
        bool refused;
    } cases[] = {
        {"one fan, fan control on", kMacMini, kFanControlOn, "macsmc-mac-mini", false},
        {"one fan, fan control off", kMacMini, kFanControlOff, "macsmc-mac-mini", true},
        {"two fans, fan control on", kMacBookPro, kFanControlOn, "macsmc-macbook-pro", false},
        {"two fans, fan control off", kMacBookPro, kFanControlOff, "macsmc-macbook-pro", true},
        {"two fans, no parameter file", kMacBookPro, {std::nullopt, true}, "macsmc-macbook-pro", true},
        {"no fans, fan control off", kMacBookAir, kFanControlOff, "macsmc-macbook-air", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSys fresh;
        lay_out(fresh, c.mac, c.driver);
        EngineOptions options;
        options.sysTree = fresh.path();
        EngineRun result = run_engine({"--json"}, options);
        std::string expected = with_own_euid(read_file(kSource + "/tests/data/" + c.expected + ".json"));
        // The line belongs directly before the fans member. An expected file without that member
        // would make insert throw, since find would return npos.
        if (c.refused)
            expected.insert(expected.find("  \"fans\""), kRefusedLine);
        // The whole report is compared, so a member added to the engine's output has to be added
        // to the data files too.
        EXPECT_EQ(with_own_euid(result.out), expected);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
    }
}

// Runs each command on a fresh tree and checks the reply and both target files. Engine fan 0 is
// fan1 and fan 1 is fan2. An expected target with a newline is the text lay_out put there, so it
// was not written; one without was written by the engine.
TEST_F(EngineOnMacSmcHwmon, FanCommandsWriteTheTargetFiles) {
    const struct {
        std::vector<std::string> command;
        std::string reply;
        const char* fan1; // fan1_target afterwards
        const char* fan2;
    } cases[] = {
        {{"--set-constant", "1", "3000"},
         "{\"ok\": true, \"mode_status\": 0, \"target_status\": 0, \"target_rpm\": 3000, \"euid\": " +
             euid_text() + ", \"note\": \"Hardware fan speed updated in AppleSMC.\"}\n",
         "2317\n",
         "3000"},
        // Held within the fan's limits.
        {{"--set-constant", "0", "0"},
         "{\"ok\": true, \"mode_status\": 0, \"target_status\": 0, \"target_rpm\": 1200, \"euid\": " +
             euid_text() + ", \"note\": \"Hardware fan speed updated in AppleSMC.\"}\n",
         "1200",
         "2490\n"},
        {{"--set-constant", "0", "9000"},
         "{\"ok\": true, \"mode_status\": 0, \"target_status\": 0, \"target_rpm\": 5779, \"euid\": " +
             euid_text() + ", \"note\": \"Hardware fan speed updated in AppleSMC.\"}\n",
         "5779",
         "2490\n"},
        {{"--set-constant", "0", "65536"},
         "{\"ok\": false, \"error\": \"Fan 0 cannot be set to 65536 RPM: its target holds 0 to 65535\", "
         "\"euid\": " +
             euid_text() + "}\n",
         "2317\n",
         "2490\n"},
        {{"--set-auto", "1"},
         "{\"ok\": true, \"mode_status\": 0, \"euid\": " + euid_text() +
             ", \"note\": \"Fan restored to macOS Automatic control.\"}\n",
         "2317\n",
         "0"},
        {{"--set-all-auto"}, "{\"ok\": true, \"fan_count\": 2, \"euid\": " + euid_text() + "}\n", "0", "0"},
    };
    for (const auto& c : cases) {
        // Names the command and, if there is one, its first argument in a failure message.
        SCOPED_TRACE(c.command[0] + (c.command.size() > 1 ? " " + c.command[1] : ""));
        FakeSys fresh;
        lay_out(fresh, kMacBookPro, kFanControlOn);
        EngineOptions options;
        options.sysTree = fresh.path();
        EngineRun result = run_engine(c.command, options);
        EXPECT_EQ(with_own_euid(result.out), c.reply);
        EXPECT_EQ(fresh.contents(kDriverFolder + "/fan1_target"), c.fan1);
        EXPECT_EQ(fresh.contents(kDriverFolder + "/fan2_target"), c.fan2);
    }
}

// The driver shows no mode, so a forced fan reads as the SMC's; the report still shows the speed it holds.
TEST_F(EngineOnMacSmcHwmon, AForcedFanShowsItsTarget) {
    // Two separate engine runs share the tree, so the second learns of the forced speed from the
    // target file alone.
    lay_out(sys, kMacMini, kFanControlOn);
    ASSERT_EQ(run({"--set-constant", "0", "2500"}).exitStatus, 0);
    const std::string report = run({"--json"}).out;
    // The actual speed stays 1702 because nothing drives these plain files; the target has gone
    // from 1700 to 2500 while the mode still reads Auto.
    EXPECT_NE(
        report.find("{\"index\": 0, \"name\": \"Fan\", \"actual_rpm\": 1702, \"min_rpm\": 1700, \"max_rpm\": "
                    "4900, \"target_rpm\": 2500, \"mode\": \"Auto\"}"),
        std::string::npos)
        << report;
    // The hand-back leaves 0 in the file, not the 1700 it held before it was forced.
    ASSERT_EQ(run({"--set-auto", "0"}).exitStatus, 0);
    EXPECT_EQ(sys.contents(kDriverFolder + "/fan1_target"), "0");
}

// Without fan control every write command is turned down with the driver's reason, and no file is
// touched: root could still write a 0444 file here, as it could not on sysfs.
TEST_F(EngineOnMacSmcHwmon, RefusesEveryFanWriteWhileTheDriverTakesNone) {
    // Writes are taken only with both the parameter on and the targets writable. Each entry breaks
    // at least one of the two, and all get the same refusal.
    const struct {
        const char* name;
        Driver driver;
    } drivers[] = {
        {"fan_control=0", kFanControlOff},
        {"fan_control=0, targets left writable", {"N\n", true}},
        {"fan_control=1, targets read-only", {"Y\n", false}},
        {"no parameter file", {std::nullopt, true}},
    };
    // 99999 lies beyond the 65535 a target holds, yet the reply is the driver's reason: that check
    // comes ahead of the one on the speed.
    const std::vector<std::string> commands[] = {{"--set-constant", "0", "3000"},
                                                 {"--set-constant", "1", "99999"},
                                                 {"--set-auto", "0"},
                                                 {"--set-all-auto"}};
    const std::string refusal =
        "{\"ok\": false, \"note\": \"the kernel's macsmc_hwmon driver allows fan control "
        "only with fan_control=1\", \"euid\": " +
        euid_text() + "}\n";
    for (const auto& d : drivers) {
        // The four commands share one tree, which works because each has to leave it exactly as it
        // was.
        FakeSys fresh;
        lay_out(fresh, kMacBookPro, d.driver);
        const auto before = fresh.snapshot();
        EngineOptions options;
        options.sysTree = fresh.path();
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(d.name) + ": " + command[0]);
            EngineRun result = run_engine(command, options);
            EXPECT_EQ(with_own_euid(result.out), refusal);
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(fresh.snapshot(), before);
        }
    }
}

// Even with fan control off, handing back all fans succeeds with a count of 0, and a command for
// fan 0 is told that there is no such fan; neither reply mentions the driver's parameter.
TEST_F(EngineOnMacSmcHwmon, AFanlessMacHasNothingToRefuse) {
    lay_out(sys, kMacBookAir, kFanControlOff);
    const auto before = sys.snapshot();
    EXPECT_EQ(run({"--set-all-auto"}).out,
              "{\"ok\": true, \"fan_count\": 0, \"euid\": " + euid_text() + "}\n");
    EngineRun constant = run({"--set-constant", "0", "3000"});
    EXPECT_EQ(constant.out,
              "{\"ok\": false, \"error\": \"No fan 0 on this Mac\", \"euid\": " + euid_text() + "}\n");
    EXPECT_EQ(constant.exitStatus, 1);
    EXPECT_EQ(sys.snapshot(), before);
}

// A Mac with applesmc is served by it, whatever else the system shows.
// With fan control on, a target the kernel still turns down is named in the reply, with its error.
TEST_F(EngineOnMacSmcHwmon, ARefusedTargetWriteSaysWhichFileAndWhy) {
    // Parameter and modes both allow writing, so the engine goes ahead and the refusal comes from
    // the write itself.
    lay_out(sys, kMacBookPro, kFanControlOn);
    EngineOptions options;
    options.sysTree = sys.path();
    // The filter fails writes to descriptors above standard error, so the target write gets EINVAL
    // while the reply can still be printed.
    options.driverWriteError = EINVAL;
    const EngineRun result = run_engine({"--set-constant", "1", "3000"}, options);
    EXPECT_NE(result.out.find("\"ok\": false"), std::string::npos) << result.out;
    // Fan 1 on the command line is named as fan2_target, the file that refused.
    EXPECT_NE(result.out.find("fan2_target refused the write: Invalid argument (EINVAL); the driver takes a speed "
                              "within the fan's limits, or 0"),
              std::string::npos)
        << result.out;
}

// The hardware report names the driver, its folder and each file it reads, and says that the targets
// take no write while fan control is off.
TEST_F(EngineOnMacSmcHwmon, DescribeShowsTheDriverItsFilesAndWhatItWouldTake) {
    // The two layouts differ in the parameter and in the target modes, and both differences have
    // to show in the report.
    for (const Driver& driver : {kFanControlOn, kFanControlOff}) {
        SCOPED_TRACE(*driver.fanControl);
        FakeSys fresh;
        lay_out(fresh, kMacBookPro, driver);
        EngineOptions options;
        options.sysTree = fresh.path();
        const EngineRun result = run_engine({"--describe"}, options);
        const std::string writable = driver.targetsWritable ? "true" : "false";
        const std::string mode = driver.targetsWritable ? "0644" : "0444";
        // Values appear without their trailing newline: "2490" for the target and the first
        // character of the parameter's text. The pieces start at the end of a path, so they match
        // wherever the driver's folder sits.
        for (const std::string& line :
             {std::string("\"transport\": \"macsmc_hwmon\""), std::string("\"layout\": \"hwmon-class\""),
              std::string("\"model\": \"Apple MacBook Pro (14-inch, M2 Pro, 2023)\""),
              "fan2_target\", \"value\": \"2490\", \"mode\": \"" + mode + "\", \"writable\": " + writable,
              "parameters/fan_control\", \"value\": \"" + driver.fanControl->substr(0, 1) + "\""})
            EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
        // Only the driver's folder, the parameter and the model: not the other hwmon device.
        EXPECT_EQ(result.out.find("cros-ec"), std::string::npos) << result.out;
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST_F(EngineOnMacSmcHwmon, TheApplesmcDriverComesFirst) {
    lay_out(sys, kMacMini, kFanControlOn);
    // Adds an applesmc device to a tree that already holds a complete macsmc_hwmon one, so both
    // drivers could serve the run.
    sys.put("devices/platform/applesmc.768/fan1_input", "2100\n");
    sys.put("devices/platform/applesmc.768/fan1_label", "Main\n");
    const std::string report = run({"--json"}).out;
    // The name Main and 2100 RPM come from the applesmc files. The model reads plain "Mac",
    // although the device tree in the same /sys names a Mac mini.
    EXPECT_NE(report.find("\"hw_model\": \"Mac\""), std::string::npos) << report;
    EXPECT_NE(report.find("{\"index\": 0, \"name\": \"Main\", \"actual_rpm\": 2100"), std::string::npos)
        << report;
}

} // namespace
