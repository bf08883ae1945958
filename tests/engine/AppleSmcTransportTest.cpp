/*
 * Checks the SMC transport that works on the applesmc driver's files, using temporary folders of
 * plain files in their place. Tables of file names and texts are written to a fake tree, then a
 * transport in this process or a whole engine run is pointed at it. Results are judged twice, by
 * the reply and by the text left in the files, with snapshots showing where nothing may be
 * written. The tables use the names of the layout beside the device; laid_out and file_on
 * translate them, so both layouts share the same data.
 */
#include "transport/AppleSmcTransport.h"
#include "EngineProcess.h"
#include "FanControl.h"
#include "Report.h"
#include "SMC.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fake driver folder of plain files, removed afterwards.
class FakeTree {
  public:
    // mkdtemp fills in the X's in place, which is why the pattern is a writable string. The folder
    // it makes is open to its owner only, so tests that run the engine as another user widen the
    // mode first.
    FakeTree() {
        std::string pattern = fs::temp_directory_path() / "applesmc-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        base_ = pattern;
    }
    ~FakeTree() { fs::remove_all(base_); }

    // Without a name this is the tree's own folder, the one handed to the transport or the engine.
    std::string path(const std::string& name = "") const { return name.empty() ? base_ : base_ + "/" + name; }

    // Creates missing parent folders, so a name like "hwmon/hwmon4/name" needs no preparation, and
    // replaces earlier text. The stream is a temporary: it is closed, and the text written out,
    // before the call returns.
    void put(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name)) << text;
    }
    void putAll(const std::map<std::string, std::string>& files) const {
        for (const auto& [name, text] : files)
            put(name, text);
    }
    // A folder where the driver would have a file: opening it for reading or writing fails.
    void breakFile(const std::string& name) const {
        // The file has to go first, because a folder cannot be created where a regular file has
        // the name.
        fs::remove(path(name));
        fs::create_directories(path(name));
    }
    // A missing file gives an empty string, not an error, so tests that need to know a file is
    // absent ask fs::exists.
    std::string contents(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Every file's text, to show that nothing changed.
    std::map<std::string, std::string> snapshot() const {
        // Folders are recorded as "/", so a new empty folder or a file turned into a folder
        // changes the snapshot too. Modes and owners are not part of it.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(base_))
            files[entry.path().string()] =
                entry.is_regular_file() ? contents(entry.path().lexically_relative(base_)) : "/";
        return files;
    }

  private:
    std::string base_;
};

// Two fans as the driver shows them, fan2 forced by software, plus a stray fan4
// after a gap that must not count. The sensor files are as the driver writes them.
const std::map<std::string, std::string> kTwoFans = {
    {"fan1_input", "2162\n"},  {"fan1_min", "2160\n"},          {"fan1_max", "6000\n"},
    {"fan1_output", "2160\n"}, {"fan1_label", "Left side  \n"}, {"fan1_manual", "0\n"},
    {"fan2_input", "1998\n"},  {"fan2_min", "2000\n"},          {"fan2_max", "5600\n"},
    {"fan2_output", "2000\n"}, {"fan2_label", "Right side\n"},  {"fan2_manual", "1\n"},
    {"fan4_input", "1234\n"},  {"temp1_label", "TB0T\n"},       {"temp1_input", "-500\n"},
    {"temp2_label", "TC0P\n"}, {"temp2_input", "45500\n"},      {"temp3_label", "TC0D\n"},
};

// Keeps one tree and one transport opened on it. The tree is declared first and therefore
// destroyed last, so the files outlive the transport that uses them. Tests call open with their
// files before they use conn.
class AppleSmcTransportTest : public ::testing::Test {
  protected:
    void open(const std::map<std::string, std::string>& files) {
        tree.putAll(files);
        reopen();
    }
    void reopen() {
        // Opened into a local first: if the assertion fails, the function returns and the member
        // keeps what it had.
        std::unique_ptr<AppleSmcTransport> opened;
        ASSERT_EQ(AppleSmcTransport::open(tree.path(), opened), kIOReturnSuccess);
        transport = std::move(opened);
    }
    // Borrowed from the fixture's transport and valid only until that is replaced, so tests ask
    // for it at each call instead of keeping it.
    SMCConnection conn() const { return transport.get(); }

    FakeTree tree;
    std::unique_ptr<AppleSmcTransport> transport;
};

// Follows the values from file to key. Temperature files hold thousandths of a degree: 45500
// becomes 45.5 and -500 becomes -0.5, which also covers the sign. FNum is 2 although fan4_input
// exists, because counting ends at the missing fan3.
TEST_F(AppleSmcTransportTest, SynthesisesKeysFromTheDriverFiles) {
    open(kTwoFans);
    struct Case {
        const char* key;
        const char* type;
        uint32_t size;
        double value;
    };
    // fanN is the SMC's fan N-1; "FS! " bit 1 is fan2_manual.
    const Case cases[] = {
        {"FNum", "ui8 ", 1, 2},    {"F0Ac", "fpe2", 2, 2162}, {"F0Mn", "fpe2", 2, 2160},
        {"F0Mx", "fpe2", 2, 6000}, {"F1Ac", "fpe2", 2, 1998}, {"F1Tg", "fpe2", 2, 2000},
        {"FS! ", "ui16", 2, 2},    {"TC0P", "sp78", 2, 45.5}, {"TB0T", "sp78", 2, -0.5},
    };
    for (const Case& c : cases) {
        SMCKeyValue value;
        ASSERT_EQ(SMCReadKey(c.key, &value, conn()), kIOReturnSuccess) << c.key;
        EXPECT_STREQ(value.typeText, c.type) << c.key;
        EXPECT_EQ(value.dataSize, c.size) << c.key;
        // Exact comparison is possible because the numbers here are whole or end in a half, which
        // binary fractions hold without rounding.
        EXPECT_DOUBLE_EQ(decode_smc_value(value), c.value) << c.key;
    }

    // The text starts at byte 4 of the value and has lost the file's line feed: 4 bytes and the 10
    // of "Right side".
    SMCKeyValue name;
    ASSERT_EQ(SMCReadKey("F1ID", &name, conn()), kIOReturnSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.bytes + 4), name.dataSize - 4), "Right side");
}

TEST_F(AppleSmcTransportTest, KeysWithoutAFileAreAbsent) {
    open(kTwoFans);
    // Broken after the transport was opened, so F1Mn is only absent if the file is read at the
    // time of the call and not remembered from opening.
    tree.breakFile("fan2_min");
    // F3Ac: fan4_input sits after a gap. TC0D: label without input. TC0C: no label at all.
    for (const char* key : {"F2Ac", "F3Ac", "F1Mn", "TC0D", "TC0C", "F0Md", "F0md", "Ftst", "F0Dc"}) {
        SMCKeyValue value;
        EXPECT_EQ(SMCReadKey(key, &value, conn()), kIOReturnNotFound) << key;
    }
}

// The whole text is compared, so order, spacing and fallbacks are all fixed. The unreadable
// minimum of the second fan shows as 0. Mask 2 has bit 1 set, which makes fan 1 "Constant" and fan
// 0 "Auto". Label padding is trimmed, and TB0T at -0.5 degrees is left out although its key can be
// read. 45.5 degrees Celsius is 45.5 * 1.8 + 32 = 113.9 Fahrenheit.
TEST_F(AppleSmcTransportTest, ReportShowsTheFansInDriverOrderWithFallbacks) {
    open(kTwoFans);
    tree.breakFile("fan2_min");
    const std::string euid = std::to_string(geteuid());
    EXPECT_EQ(
        build_report(kIOReturnSuccess, conn(), "MacBookPro16,1"),
        "{\n"
        "  \"smc_connected\": true,\n"
        "  \"smc_status_code\": 0,\n"
        "  \"euid\": " +
            euid +
            ",\n"
            "  \"hw_model\": \"MacBookPro16,1\",\n"
            "  \"fan_count\": 2,\n"
            "  \"fs_mask\": 2,\n"
            "  \"fans\": [\n"
            "    {\"index\": 0, \"name\": \"Left side\", \"actual_rpm\": 2162, \"min_rpm\": 2160, "
            "\"max_rpm\": 6000, \"target_rpm\": 2160, \"mode\": \"Auto\"},\n"
            "    {\"index\": 1, \"name\": \"Right side\", \"actual_rpm\": 1998, \"min_rpm\": 0, "
            "\"max_rpm\": 5600, \"target_rpm\": 2000, \"mode\": \"Constant\"}\n"
            "  ],\n"
            "  \"sensors\": [\n"
            "    {\"key\": \"TC0P\", \"name\": \"CPU Proximity\", \"group\": \"CPU\", \"icon\": \"cpu\", "
            "\"type\": \"sp78\", \"celsius\": 45.5, \"fahrenheit\": 113.9}\n"
            "  ]\n"
            "}\n");
}

TEST_F(AppleSmcTransportTest, FanCommandsWriteOnlyTheFilesOfTheChangedFan) {
    open(kTwoFans);

    // Index 0 is the driver's fan1, so the command has to end up in the fan1 files: the mode and
    // the target.
    EXPECT_NE(set_constant_command(0, 3000, conn()).line.find("\"ok\": true"), std::string::npos);
    EXPECT_EQ(tree.contents("fan1_manual"), "1");
    EXPECT_EQ(tree.contents("fan1_output"), "3000");
    // The file now holds "3000" without a line feed, and the key has to read it all the same.
    SMCKeyValue target;
    ASSERT_EQ(SMCReadKey("F0Tg", &target, conn()), kIOReturnSuccess);
    EXPECT_EQ(decode_smc_value(target), 3000);

    // Releasing a fan changes its mode only; the last target stays in the file.
    EXPECT_NE(set_auto_command(0, conn()).line.find("\"ok\": true"), std::string::npos);
    EXPECT_EQ(tree.contents("fan1_manual"), "0");
    EXPECT_EQ(tree.contents("fan1_output"), "3000");

    // Rewritten files lose the driver's line feed, so these were never touched.
    EXPECT_EQ(tree.contents("fan2_manual"), "1\n");
    EXPECT_EQ(tree.contents("fan2_output"), "2000\n");

    // The second fan starts out forced in kTwoFans, so this is the call that turns its "1" into
    // "0".
    EXPECT_NE(set_all_auto_command(conn()).line.find("\"ok\": true, \"fan_count\": 2"), std::string::npos);
    EXPECT_EQ(tree.contents("fan2_manual"), "0");
    EXPECT_EQ(tree.contents("fan1_manual"), "0");
}

// Only targets and the forced mask have files the transport may write. The other keys can be read
// but not written, and the snapshot shows that a refused write leaves no trace in the tree.
TEST_F(AppleSmcTransportTest, WritesToAnyOtherKeyAreRefused) {
    open(kTwoFans);
    const auto before = tree.snapshot();
    struct Case {
        const char* key;
        std::vector<uint8_t> bytes;
    };
    // The values are well formed, so it is the key that is refused and not its content: 0x1F40 is
    // 8000 quarters, a plausible 2000 RPM, and 14 bytes is the size F1ID reads with. In the mask,
    // 0x0004 is bit 2, fan index 2, where this tree has indexes 0 and 1.
    const Case cases[] = {
        {"FNum", {1}},
        {"F0Mn", {0x1F, 0x40}},
        {"F0Ac", {0x1F, 0x40}},
        {"TC0P", {0x20, 0x00}},
        {"F1ID", std::vector<uint8_t>(14, 'x')},
        {"FS! ", {0x00, 0x04}}, // bit 2: there is no third fan
    };
    for (const Case& c : cases)
        EXPECT_EQ(SMCWriteKey(c.key, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), conn()),
                  kIOReturnError)
            << c.key;
    EXPECT_EQ(tree.snapshot(), before);
}

TEST_F(AppleSmcTransportTest, FailingDriverFilesGiveRefusalsNotNewFiles) {
    // Two separate failures: the first fan's target cannot be opened, and the second fan's mode
    // file does not exist at all.
    open(kTwoFans);
    tree.breakFile("fan1_output");
    fs::remove(tree.path("fan2_manual"));

    // The driver refusing a target write reaches the engine as an SMC result.
    SMCParamBlock request{};
    SMCParamBlock reply{};
    request.key = smc_pack_code("F0Tg");
    request.command = kSMCWriteBytes;
    request.keyInfo.dataSize = 2;
    // Target speeds are big-endian quarters of an RPM: 0x2EE0 is 12000, which is 3000 RPM.
    request.bytes[0] = 0x2E;
    request.bytes[1] = 0xE0;
    // The call itself succeeds, as it does when an SMC receives a request and declines it. The
    // refusal is in the reply's result, so callers have to look at both.
    ASSERT_EQ(SMCCall(kSMCSelector, &request, &reply, conn()), kIOReturnSuccess);
    EXPECT_NE(reply.result, 0);

    // Without every fan's forced flag the mask is unknown, so no mode switch is claimed.
    SMCKeyValue mask;
    EXPECT_EQ(SMCReadKey("FS! ", &mask, conn()), kIOReturnNotFound);
    EXPECT_NE(set_auto_command(1, conn()).line.find("\"ok\": false"), std::string::npos);
    // Fan 0 still has its own mode file, but the mask covers all fans together and cannot be
    // formed without the second one's.
    EXPECT_NE(set_constant_command(0, 3000, conn()).line.find("\"ok\": false"), std::string::npos);
    // Opening for writing must not create the file: a plain file under the driver's name would
    // look like a working control.
    EXPECT_FALSE(fs::exists(tree.path("fan2_manual")));
    // The line feed is still there, so the mode was not written before the target turned out to be
    // unusable.
    EXPECT_EQ(tree.contents("fan1_manual"), "0\n");
}

// No fans is a valid answer and not a failure: FNum reads 0, while the mask, having no fan to
// describe, is absent. The report then prints 0 for the mask and an empty list.
TEST_F(AppleSmcTransportTest, MacWithoutFansStillReportsItsSensors) {
    open({{"temp1_label", "TC0P\n"}, {"temp1_input", "50000\n"}});

    SMCKeyValue value;
    ASSERT_EQ(SMCReadKey("FNum", &value, conn()), kIOReturnSuccess);
    EXPECT_EQ(decode_smc_value(value), 0);
    EXPECT_EQ(SMCReadKey("FS! ", &value, conn()), kIOReturnNotFound);

    const std::string report = build_report(kIOReturnSuccess, conn(), "Mac");
    EXPECT_NE(report.find("  \"fan_count\": 0,\n  \"fs_mask\": 0,\n  \"fans\": [\n  ],\n"),
              std::string::npos);
    EXPECT_NE(report.find("\"key\": \"TC0P\""), std::string::npos);

    const auto before = tree.snapshot();
    // With no fan to release there is nothing that can fail, so this is a success with a count of
    // 0. Setting a speed names a fan that does not exist and is refused.
    EXPECT_NE(set_all_auto_command(conn()).line.find("\"ok\": true, \"fan_count\": 0"), std::string::npos);
    EXPECT_NE(set_constant_command(0, 2000, conn()).line.find("\"ok\": false"), std::string::npos);
    EXPECT_EQ(tree.snapshot(), before);
}

// The real engine, run as a user runs it, finding a fake folder where the driver's would be.
class EngineOnFakeDriver : public ::testing::Test {
  protected:
    // The engine looks in the driver's own place, so the fake folder has to be mounted there, seen
    // by that run alone. A skip here also keeps the test body from running.
    void SetUp() override {
        if (!private_mounts_work())
            GTEST_SKIP() << "no private mount namespace on this machine";
    }
    // The two fans, each file given here set to its text, or made unreadable where it has none.
    static void fill(const FakeTree& tree, const std::map<std::string, std::optional<std::string>>& changes) {
        // The full table goes in first, so a case lists only what differs from two healthy fans.
        tree.putAll(kTwoFans);
        for (const auto& [name, text] : changes)
            text ? tree.put(name, *text) : tree.breakFile(name);
    }
    // Brings the reported euid back to the test's own, which lets refusal() state a complete
    // expected line from geteuid().
    static EngineRun run(const FakeTree& tree, const std::vector<std::string>& arguments) {
        EngineOptions options;
        options.applesmcTree = tree.path();
        EngineRun run = run_engine(arguments, options);
        // Without root the run is root of its own user namespace.
        run.out = with_own_euid(run.out);
        return run;
    }
};

// The engine's entire output for a refused command, line feed included. The error is inserted as
// it stands, so it must not contain characters that JSON would escape.
std::string refusal(const std::string& error) {
    return "{\"ok\": false, \"error\": \"" + error + "\", \"euid\": " + std::to_string(geteuid()) + "}\n";
}

// A speed outside the fan's limits is moved to the nearer one and the command succeeds: 2159
// becomes 2160 and 6001 becomes 6000. 16383 is the highest request that gets as far as the limits;
// one more is refused in the next test.
TEST_F(EngineOnFakeDriver, HoldsTheSpeedWithinTheFansLimits) {
    const struct {
        const char* requested;
        const char* written;
    } cases[] = {{"3000", "3000"}, {"0", "2160"}, {"2159", "2160"}, {"6001", "6000"}, {"16383", "6000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // A new tree for each case, because a run rewrites the fan's files.
        FakeTree tree;
        fill(tree, {});
        EngineRun result = run(tree, {"--set-constant", "0", c.requested});
        EXPECT_EQ(result.exitStatus, 0);
        // The comma is part of the search, so a longer number that starts with the same digits
        // does not match.
        EXPECT_NE(result.out.find(std::string("\"ok\": true, \"mode_status\": 0, \"target_status\": 0, "
                                              "\"target_rpm\": ") +
                                  c.written + ","),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(tree.contents("fan1_output"), c.written);
        EXPECT_EQ(tree.contents("fan1_manual"), "1");
    }
}

// A speed the target cannot hold, or limits that cannot bound it, is refused before any file is written.
TEST_F(EngineOnFakeDriver, RefusesASpeedItCannotKeepWithinTheLimits) {
    // The cases also fix the order of the checks. The target's range comes first: -4000 with an
    // unreadable minimum is answered with the range, not with the minimum. That range ends at
    // 16383 because 16383 * 4 = 65532 still fits 16 bits, while 16384 * 4 = 65536 does not. Equal
    // limits are refused as well as reversed ones, but only the reversed ones get the longer
    // explanation.
    const struct {
        const char* name;
        std::map<std::string, std::optional<std::string>> files;
        const char* rpm;
        std::string error;
    } cases[] = {
        {"negative", {}, "-1", "Fan 0 cannot be set to -1 RPM: its target holds 0 to 16383"},
        {"beyond the target's encoding",
         {},
         "16384",
         "Fan 0 cannot be set to 16384 RPM: its target holds 0 to 16383"},
        {"negative, minimum 0",
         {{"fan1_min", "0\n"}},
         "-1",
         "Fan 0 cannot be set to -1 RPM: its target holds 0 to 16383"},
        {"negative, minimum unreadable",
         {{"fan1_min", std::nullopt}},
         "-4000",
         "Fan 0 cannot be set to -4000 RPM: its target holds 0 to 16383"},
        {"too fast, maximum unreadable",
         {{"fan1_max", std::nullopt}},
         "99999",
         "Fan 0 cannot be set to 99999 RPM: its target holds 0 to 16383"},
        {"minimum 0",
         {{"fan1_min", "0\n"}},
         "3000",
         "Fan 0 limits are not plausible (minimum 0, maximum 6000)"},
        {"maximum 0",
         {{"fan1_max", "0\n"}},
         "3000",
         "Fan 0 limits are not plausible (minimum 2160, maximum 0)"},
        {"maximum below minimum",
         {{"fan1_min", "6000\n"}, {"fan1_max", "2160\n"}},
         "3000",
         "Fan 0 limits are not plausible (minimum 6000, maximum 2160): the SMC reports them backwards, so no "
         "speed is known to be safe and the fan is left to the system"},
        {"maximum equal to minimum",
         {{"fan1_max", "2160\n"}},
         "3000",
         "Fan 0 limits are not plausible (minimum 2160, maximum 2160)"},
        {"minimum unreadable", {{"fan1_min", std::nullopt}}, "0", "Fan 0 minimum cannot be read"},
        {"minimum not a number", {{"fan1_min", "fast\n"}}, "3000", "Fan 0 minimum cannot be read"},
        {"maximum unreadable", {{"fan1_max", std::nullopt}}, "3000", "Fan 0 maximum cannot be read"},
        {"both unreadable",
         {{"fan1_min", std::nullopt}, {"fan1_max", std::nullopt}},
         "3000",
         "Fan 0 minimum and maximum cannot be read"},
        {"target unreadable", {{"fan1_output", std::nullopt}}, "3000", "Fan 0 target cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        fill(tree, c.files);
        const auto before = tree.snapshot();
        EngineRun result = run(tree, {"--set-constant", "0", c.rpm});
        EXPECT_EQ(result.out, refusal(c.error));
        // 1 stands for a command that was understood and refused; arguments that cannot be
        // understood end with 2.
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(tree.snapshot(), before);
    }
}

// Text that is not a decimal integer names no fan and no speed.
TEST_F(EngineOnFakeDriver, AnswersAnArgumentThatIsNoNumberWithTheUsage) {
    // Spaces, a plus sign, fractions, exponents and hexadecimal are rejected instead of being read
    // up to the first odd character, so "1x" is not fan 1. The twenty nines exceed a 64-bit
    // integer and count as no number, whereas 99999 is a number and gets the refusal about the
    // target's range.
    const std::vector<std::string> cases[] = {
        {"--set-constant", "abc", "3000"},
        {"--set-constant", "0x10", "3000"},
        {"--set-constant", "0", "NaN"},
        {"--set-constant", "0", "3000.0"},
        {"--set-constant", "0", "1e3"},
        {"--set-constant", "", "3000"},
        {"--set-constant", " 1", "3000"},
        {"--set-constant", "0", "3000 "},
        {"--set-constant", "+0", "3000"},
        {"--set-constant", "0", "-"},
        {"--set-constant", "0", "99999999999999999999"},
        {"--set-auto", "abc"},
        {"--set-auto", "1x"},
        {"--set-auto", ""},
    };
    // One tree serves all the cases because none may write. The snapshot is taken once, so a stray
    // write would show in the later cases too.
    FakeTree tree;
    fill(tree, {});
    const auto before = tree.snapshot();
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0] + " '" + arguments[1] + "'" +
                     (arguments.size() > 2 ? " '" + arguments[2] + "'" : ""));
        EngineRun result = run(tree, arguments);
        EXPECT_EQ(result.out, kUsageText);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(tree.snapshot(), before);
    }
}

TEST(AppleSmcRoot, PrefersThePlatformFolderElseAnAcpiDevice) {
    struct Case {
        const char* name;
        std::vector<std::string> folders; // relative to the fake /sys
        std::vector<std::string> files;
        std::optional<std::string> root;
    };
    // The platform folder wins when both exist. Among ACPI devices the lowest name is taken:
    // APP0002:00 is created first and APP0001:00 is still chosen. The driver's ACPI folder also
    // holds entries that are no device, such as the folder "module" and plain files. The file
    // "APPLE" shows that beginning like a device name is not enough.
    const Case cases[] = {
        {"platform", {"platform/applesmc.768"}, {}, "platform/applesmc.768"},
        {"acpi", {"acpi/module", "acpi/APP0001:00"}, {"acpi/bind", "acpi/uevent"}, "acpi/APP0001:00"},
        {"both", {"platform/applesmc.768", "acpi/APP0001:00"}, {}, "platform/applesmc.768"},
        {"lowest acpi device", {"acpi/APP0002:00", "acpi/APP0001:00"}, {}, "acpi/APP0001:00"},
        {"acpi without device", {"acpi/module"}, {"acpi/APPLE", "acpi/bind"}, std::nullopt},
        {"no driver", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeTree sys;
        for (const std::string& folder : c.folders)
            fs::create_directories(sys.path(folder));
        for (const std::string& file : c.files)
            sys.put(file, "");
        const std::optional<std::string> root =
            find_applesmc_root(sys.path("platform/applesmc.768"), sys.path("acpi"));
        // The result is the full path below the fake /sys, ready to be handed to open.
        EXPECT_EQ(root, c.root ? std::optional(sys.path(*c.root)) : std::nullopt) << c.name;
    }
}

// Joins the two steps that production code needs: find the folder, then open it. A single
// fan1_input is enough for opening and for F0Ac to answer.
TEST(AppleSmcRoot, OpensTheFoundFolderAndNothingElse) {
    FakeTree sys;
    sys.put("acpi/APP0001:00/fan1_input", "1800\n");
    const std::optional<std::string> root =
        find_applesmc_root(sys.path("platform/applesmc.768"), sys.path("acpi"));
    ASSERT_TRUE(root);
    std::unique_ptr<AppleSmcTransport> transport;
    ASSERT_EQ(AppleSmcTransport::open(*root, transport), kIOReturnSuccess);
    SMCKeyValue value;
    ASSERT_EQ(SMCReadKey("F0Ac", &value, transport.get()), kIOReturnSuccess);
    EXPECT_EQ(decode_smc_value(value), 1800);

    // A path that does not exist and a path that is a file both mean no device, and the caller's
    // pointer stays null.
    std::unique_ptr<AppleSmcTransport> none;
    EXPECT_EQ(AppleSmcTransport::open(sys.path("platform/applesmc.768"), none), kIOReturnNoDevice);
    EXPECT_EQ(AppleSmcTransport::open(sys.path("acpi/APP0001:00/fan1_input"), none), kIOReturnNoDevice);
    EXPECT_EQ(none, nullptr);
}

// The same Mac as either kernel lays it out: beside the device before the driver's conversion (where
// the device's hwmon folder has no name), in its hwmon class folder after it.
enum class Layout { BesideDevice, HwmonClass };

// Ends in a slash because file names are appended directly. The number is arbitrary: the folder is
// found by its name file.
constexpr const char* kHwmonFolder = "hwmon/hwmon4/";

// Where a file of the old layout ("fan1_manual") is on the given one ("hwmon/hwmon4/pwm1_enable").
std::string file_on(Layout layout, const std::string& name) {
    if (layout == Layout::BesideDevice)
        return name;
    std::string renamed = name;
    // Replaces the last 6 characters and keeps the underscore: "fan1_output" becomes
    // "fan1_target". Names that match neither rule, such as the inputs, limits and labels, are the
    // same in both layouts.
    if (renamed.ends_with("_output"))
        renamed.replace(renamed.size() - 6, 6, "target");
    // "fan" and "_manual" are 10 characters together, so what remains from position 3 is the fan's
    // number: "fan2_manual" has 11, leaves "2" and becomes "pwm2_enable".
    if (renamed.starts_with("fan") && renamed.ends_with("_manual"))
        renamed = "pwm" + renamed.substr(3, renamed.size() - 10) + "_enable";
    return kHwmonFolder + renamed;
}

// Turns a table in the old layout into the files of the given one, and adds what tells the two
// apart: a hwmon folder without a name file for the old, one named "applesmc" for the converted.
std::map<std::string, std::string> laid_out(const std::map<std::string, std::string>& files, Layout layout) {
    std::map<std::string, std::string> out;
    if (layout == Layout::BesideDevice)
        out["hwmon/hwmon0/uevent"] = "";
    else
        out[std::string(kHwmonFolder) + "name"] = "applesmc\n";
    for (const auto& [name, text] : files) {
        // Decided by the old name, before renaming. The text is compared with its line feed: "1\n"
        // stays as it is, and "0\n" becomes "2\n".
        const bool modeFile = name.ends_with("_manual");
        // pwmN_enable reads 1 while the fan is forced and 2 while the SMC drives it.
        out[file_on(layout, name)] =
            (layout == Layout::HwmonClass && modeFile && text != "1\n") ? "2\n" : text;
    }
    return out;
}

TEST(AppleSmcRoot, FindsTheHwmonFolderByItsNameNotItsNumber) {
    const struct {
        const char* name;
        std::map<std::string, std::string> files; // within the device folder
        std::optional<std::string> folder;
    } cases[] = {
        {"converted driver", {{"hwmon/hwmon4/name", "applesmc\n"}}, "hwmon/hwmon4"},
        {"old driver: the folder has no name",
         {{"hwmon/hwmon0/uevent", ""}, {"fan1_input", "1800\n"}},
         std::nullopt},
        {"another driver's name", {{"hwmon/hwmon1/name", "coretemp\n"}}, std::nullopt},
        {"among others",
         {{"hwmon/hwmon1/name", "acpitz\n"}, {"hwmon/hwmon9/name", "applesmc\n"}},
         "hwmon/hwmon9"},
        {"two of them",
         {{"hwmon/hwmon7/name", "applesmc\n"}, {"hwmon/hwmon2/name", "applesmc\n"}},
         "hwmon/hwmon2"},
        {"name not a file", {{"hwmon/hwmon3/name/x", "applesmc\n"}}, std::nullopt},
        {"no hwmon folder", {{"fan1_input", "1800\n"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeTree device;
        device.putAll(c.files);
        EXPECT_EQ(find_applesmc_hwmon_folder(device.path()),
                  c.folder ? std::optional(device.path(*c.folder)) : std::nullopt)
            << c.name;
    }
}

TEST(AppleSmcLayouts, TheConvertedDriverAnswersTheSameKeysAndTakesItsOwnValues) {
    FakeTree tree;
    // The transport gets the device folder and has to find the hwmon folder below it by itself.
    tree.putAll(laid_out(kTwoFans, Layout::HwmonClass));
    std::unique_ptr<AppleSmcTransport> transport;
    ASSERT_EQ(AppleSmcTransport::open(tree.path(), transport), kIOReturnSuccess);

    SMCKeyValue value;
    ASSERT_EQ(SMCReadKey("FS! ", &value, transport.get()), kIOReturnSuccess);
    // Only the second fan's file reads 1. The first reads 2 here, which must not be taken for
    // forced just because it is not 0.
    EXPECT_EQ(decode_smc_value(value), 2);
    ASSERT_EQ(SMCReadKey("F1Tg", &value, transport.get()), kIOReturnSuccess);
    EXPECT_EQ(decode_smc_value(value), 2000);

    // 0 is the fan at full speed, under no one's control: not forced by software.
    tree.put(file_on(Layout::HwmonClass, "fan2_manual"), "0\n");
    ASSERT_EQ(SMCReadKey("FS! ", &value, transport.get()), kIOReturnSuccess);
    EXPECT_EQ(decode_smc_value(value), 0);

    EXPECT_NE(set_constant_command(1, 3000, transport.get()).line.find("\"ok\": true"), std::string::npos);
    EXPECT_EQ(tree.contents(file_on(Layout::HwmonClass, "fan2_manual")), "1");
    EXPECT_EQ(tree.contents(file_on(Layout::HwmonClass, "fan2_output")), "3000");
    // A release has to write 2 in this layout. The 0 that means automatic in the old one would
    // mean full speed here.
    EXPECT_NE(set_auto_command(1, transport.get()).line.find("\"ok\": true"), std::string::npos);
    EXPECT_EQ(tree.contents(file_on(Layout::HwmonClass, "fan2_manual")), "2");
    // Neither the old name nor the new one may appear beside the device: writes belong in the
    // hwmon folder only.
    EXPECT_FALSE(fs::exists(tree.path("fan2_manual")));
    EXPECT_FALSE(fs::exists(tree.path("pwm2_enable")));
}

TEST(AppleSmcWriteFailure, NotesNameTheFileTheErrorAndWhatHelps) {
    // Each failure gives the fan's index from 0, the file, the error number and whether the SMC
    // has a name for the fan. Files count from 1, so index 2 goes with fan3_manual and key F2ID.
    // ENOSPC has no advice attached, so its note ends after the error's name. The quotation marks
    // are plain here; JSON escaping happens where the note goes into a reply.
    const struct {
        AppleSmcWriteFailure failure;
        std::string note;
    } cases[] = {
        {{0, "fan1_manual", EIO, true},
         "fan1_manual refused the write: Input/output error (EIO); on Macs with a T2 chip (MacBookAir8,1, "
         "iMacPro1,1 and others) kernels without the applesmc fix for the T2's register writes fail this "
         "way: "
         "update the kernel"},
        {{1, "fan2_target", EACCES, true},
         "fan2_target refused the write: Permission denied (EACCES); the engine needs root to "
         "write "
         "the driver's files: install it set-user-ID root"},
        {{0, "fan1_output", ENODEV, true},
         "fan1_output refused the write: No such device (ENODEV); the driver's file is gone: the driver was "
         "unloaded or the SMC stopped answering"},
        {{0, "pwm1_enable", ETIMEDOUT, true},
         "pwm1_enable refused the write: Connection timed out (ETIMEDOUT); the SMC did not answer in time: "
         "try "
         "again"},
        {{0, "fan1_output", ENOSPC, true}, "fan1_output refused the write: No space left on device (ENOSPC)"},
        {{2, "fan3_manual", EINVAL, false},
         "fan3_manual refused the write: Invalid argument (EINVAL); fan 2 has no name on the SMC either (no "
         "F2ID "
         "key: \"Fan not found\", as on the MacBookPro15,1): the driver cannot drive this fan, leave it to "
         "the "
         "system"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applesmc_write_failure_note(c.failure), c.note) << c.failure.file;
}

// The real engine on the same Mac laid out either way, on the platform and on the ACPI path.
class EngineOnEveryLayout : public ::testing::Test {
  protected:
    // One way to present the fake tree: how its files are laid out, and which of the driver's two
    // places it is mounted on.
    struct Placement {
        const char* name;
        Layout layout;
        DriverPath path;
    };
    // Tests pick entries by index: odd ones are on the ACPI path, and 2 and 3 use the hwmon
    // layout. A new placement therefore belongs at the end.
    static constexpr Placement kPlacements[] = {
        {"beside the platform device", Layout::BesideDevice, DriverPath::Platform},
        {"beside the ACPI device", Layout::BesideDevice, DriverPath::Acpi},
        {"hwmon class folder of the platform device", Layout::HwmonClass, DriverPath::Platform},
        {"hwmon class folder of the ACPI device", Layout::HwmonClass, DriverPath::Acpi},
    };

    void SetUp() override {
        // Both paths have to work, because most tests here go through placements on each of them.
        if (!private_mounts_work(DriverPath::Platform) || !private_mounts_work(DriverPath::Acpi))
            GTEST_SKIP() << "no private mount namespace on this machine";
    }
    // Options come by value: the caller sets extras such as the user or a write error, and the
    // tree and path are always filled in here from the other arguments.
    static EngineRun run(const FakeTree& tree, const Placement& placement,
                         const std::vector<std::string>& arguments, EngineOptions options = {}) {
        options.applesmcTree = tree.path();
        options.driverPath = placement.path;
        EngineRun run = run_engine(arguments, options);
        run.out = with_own_euid(run.out);
        return run;
    }
};

// The first placement's report is the yardstick for the other three, so the layout must not show
// anywhere in it. The commands run only after the report has been taken, and each placement starts
// with a new tree.
TEST_F(EngineOnEveryLayout, ReportsTheSameMacByteForByteAndWritesItsOwnFiles) {
    std::optional<std::string> firstReport;
    for (const Placement& placement : kPlacements) {
        SCOPED_TRACE(placement.name);
        FakeTree tree;
        tree.putAll(laid_out(kTwoFans, placement.layout));
        const EngineRun report = run(tree, placement, {"--json"});
        EXPECT_NE(report.out.find("  \"fan_count\": 2,\n  \"fs_mask\": 2,\n"), std::string::npos)
            << report.out;
        EXPECT_NE(report.out.find("\"key\": \"TC0P\""), std::string::npos) << report.out;
        if (!firstReport)
            firstReport = report.out;
        EXPECT_EQ(report.out, *firstReport);

        EXPECT_EQ(run(tree, placement, {"--set-constant", "0", "3000"}).exitStatus, 0);
        EXPECT_EQ(run(tree, placement, {"--set-auto", "1"}).exitStatus, 0);
        const bool converted = placement.layout == Layout::HwmonClass;
        EXPECT_EQ(tree.contents(file_on(placement.layout, "fan1_manual")), "1");
        EXPECT_EQ(tree.contents(file_on(placement.layout, "fan1_output")), "3000");
        EXPECT_EQ(tree.contents(file_on(placement.layout, "fan2_manual")), converted ? "2" : "0");
        // Still with its line feed: releasing the fan did not touch its target.
        EXPECT_EQ(tree.contents(file_on(placement.layout, "fan2_output")), "2000\n");
        // The mask went from 2 to 1: fan 0 was forced, which sets bit 0, and fan 1 was released,
        // which clears bit 1.
        EXPECT_NE(run(tree, placement, {"--json"}).out.find("  \"fs_mask\": 1,\n"), std::string::npos);
    }
}

// Every write the driver refuses, as T2 Macs refuse them: the reply says which file, which error, what
// helps, and the fans are where they were.
TEST_F(EngineOnEveryLayout, RefusedWritesSayWhichFileRefusedAndWhy) {
    const std::string euid = std::to_string(geteuid());
    const std::string error = std::to_string(static_cast<int>(kIOReturnError));
    // Shared by the EIO cases. Only the file's name in front of it differs between the layouts.
    const std::string eio =
        "refused the write: Input/output error (EIO); on Macs with a T2 chip (MacBookAir8,1, "
        "iMacPro1,1 and others) kernels without the applesmc fix for the T2's register writes "
        "fail this way: update the kernel";
    // Setting a speed reports a status for the mode and one for the target, releasing one fan only
    // the mode's, and releasing all fans a count with a single note. The placement is a reference
    // into kPlacements, which is static and outlives the table. The files to break are given by
    // their old names and translated for the placement.
    const struct {
        const char* name;
        const Placement& placement;
        int errorNumber;
        std::vector<std::string> command;
        std::string reply;
        std::vector<std::string> unreadable;
    } cases[] = {
        {"EIO beside the ACPI device",
         kPlacements[1],
         EIO,
         {"--set-constant", "0", "3000"},
         "{\"ok\": false, \"mode_status\": " + error + ", \"target_status\": " + error +
             ", \"target_rpm\": 3000, \"euid\": " + euid + ", \"note\": \"fan1_manual " + eio +
             "; the fan was handed back to the system\"}\n",
         {}},
        {"EIO in the hwmon class folder of the ACPI device",
         kPlacements[3],
         EIO,
         {"--set-constant", "0", "3000"},
         "{\"ok\": false, \"mode_status\": " + error + ", \"target_status\": " + error +
             ", \"target_rpm\": 3000, \"euid\": " + euid + ", \"note\": \"pwm1_enable " + eio +
             "; the fan was handed back to the system\"}\n",
         {}},
        {"EIO on a release",
         kPlacements[1],
         EIO,
         {"--set-auto", "1"},
         "{\"ok\": false, \"mode_status\": " + error + ", \"euid\": " + euid + ", \"note\": \"fan2_manual " +
             eio + "\"}\n",
         {}},
        {"EIO on releasing every fan",
         kPlacements[3],
         EIO,
         {"--set-all-auto"},
         "{\"ok\": false, \"fan_count\": 2, \"euid\": " + euid + ", \"note\": \"pwm2_enable " + eio + "\"}\n",
         {}},
        {"a fan without FnID",
         kPlacements[1],
         EINVAL,
         {"--set-constant", "0", "3000"},
         "{\"ok\": false, \"mode_status\": " + error + ", \"target_status\": " + error +
             ", \"target_rpm\": 3000, \"euid\": " + euid +
             ", \"note\": \"fan1_manual refused the write: Invalid argument (EINVAL); fan 0 has no name on "
             "the SMC "
             "either (no F0ID key: \\\"Fan not found\\\", as on the MacBookPro15,1): the driver cannot drive "
             "this "
             "fan, leave it to the system; the fan was handed back to the system\"}\n",
         {"fan1_label"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        tree.putAll(laid_out(kTwoFans, c.placement.layout));
        for (const std::string& name : c.unreadable)
            tree.breakFile(file_on(c.placement.layout, name));
        // Taken after the label has been broken, so the comparison covers the command alone.
        const auto before = tree.snapshot();
        EngineOptions options;
        // Makes the run's writes to the driver's files fail with this error number.
        options.driverWriteError = c.errorNumber;
        const EngineRun result = run(tree, c.placement, c.command, options);
        EXPECT_EQ(result.out, c.reply);
        // The command was carried out as far as the driver let it, so the exit status is 0 and the
        // failure is told by "ok" in the reply. A refusal for implausible limits ends with 1.
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(tree.snapshot(), before);
    }
}

// The mode write is taken and the target's refused: the fan goes back to the system instead of
// staying forced at whatever target it had.
TEST_F(EngineOnEveryLayout, AFanWhoseTargetWasRefusedIsHandedBack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the driver's files to another user needs root";
    // The user number that Linux customarily gives to "nobody"; it owns none of the files the test
    // creates.
    constexpr uid_t kNobody = 65534;
    // Two placements are enough to cover both layouts and both driver paths.
    for (const Placement& placement : {kPlacements[0], kPlacements[3]}) {
        SCOPED_TRACE(placement.name);
        FakeTree tree;
        tree.putAll(laid_out(kTwoFans, placement.layout));
        ::chmod(tree.path().c_str(), 0755);
        // Only the mode file is the user's: the target write fails the way a driver refuses it.
        ASSERT_EQ(::chown(tree.path(file_on(placement.layout, "fan1_manual")).c_str(), kNobody, kNobody), 0);
        EngineOptions options;
        // The engine runs without root, so ordinary file permissions decide: it can write the one
        // file it was given and only read the rest.
        options.asUser = kNobody;
        const EngineRun result = run(tree, placement, {"--set-constant", "0", "3000"}, options);
        const std::string target = file_on(placement.layout, "fan1_output");
        EXPECT_NE(result.out.find("\"ok\": false, \"mode_status\": 0, \"target_status\": " +
                                  std::to_string(static_cast<int>(kIOReturnError))),
                  std::string::npos)
            << result.out;
        // The note names the file without its folder, and ends with the sentence about handing the
        // fan back.
        EXPECT_NE(
            result.out.find("\"note\": \"" + fs::path(target).filename().string() +
                            " refused the write: Permission denied (EACCES); the engine needs root to write "
                            "the driver's files: install it set-user-ID root; the fan was handed back to the "
                            "system\"}"),
            std::string::npos)
            << result.out;
        // No line feed, so this is the engine's own second write and not the text the tree began
        // with. The target below still has its line feed and was never written.
        EXPECT_EQ(tree.contents(file_on(placement.layout, "fan1_manual")),
                  placement.layout == Layout::HwmonClass ? "2" : "0");
        EXPECT_EQ(tree.contents(target), "2160\n");
    }
}

// One fan, one sensor: the description lists each file the engine reads with its value and whether
// the kernel would take a write, and writes nothing.
TEST_F(EngineOnEveryLayout, DescribeShowsTheDriverItsFolderAndEveryFileItReads) {
    const std::map<std::string, std::string> oneFan = {
        {"fan1_input", "2162\n"},  {"fan1_min", "2160\n"},     {"fan1_max", "6000\n"},
        {"fan1_output", "2160\n"}, {"fan1_label", "Main \n"},  {"fan1_manual", "0\n"},
        {"temp1_label", "TC0P\n"}, {"temp1_input", "45500\n"},
    };
    // The model comes from the machine running the test, so the expected line is built from the
    // same source, with null where it cannot be read.
    const std::optional<std::string> model = read_product_name();
    const std::string modelLine = model ? "\"" + *model + "\"" : "null";
    // Listed in the order the engine prints them. Each entry begins inside the quoted path, after
    // the folder, and stops before the closing brace; the loop below adds both. The converted
    // layout lists its name file first, and its mode reads 2 where the old one reads 0.
    const struct {
        const Placement& placement;
        std::string folder;
        std::vector<std::string> files; // as listed: name, value, mode and writable
    } cases[] = {
        {kPlacements[0],
         "/sys/devices/platform/applesmc.768",
         {R"(fan1_label", "value": "Main ", "mode": "0644", "writable": true)",
          R"(fan1_input", "value": "2162", "mode": "0444", "writable": false)",
          R"(fan1_min", "value": "2160", "mode": "0644", "writable": true)",
          R"(fan1_max", "value": "6000", "mode": "0644", "writable": true)",
          R"(fan1_output", "value": "2160", "mode": "0644", "writable": true)",
          R"(fan1_manual", "value": "0", "mode": "0644", "writable": true)",
          R"(temp1_label", "value": "TC0P", "mode": "0644", "writable": true)",
          R"(temp1_input", "value": "45500", "mode": "0644", "writable": true)"}},
        {kPlacements[3],
         "/sys/bus/acpi/drivers/applesmc/APP0001:00/hwmon/hwmon4",
         {R"(name", "value": "applesmc", "mode": "0644", "writable": true)",
          R"(fan1_label", "value": "Main ", "mode": "0644", "writable": true)",
          R"(fan1_input", "value": "2162", "mode": "0444", "writable": false)",
          R"(fan1_min", "value": "2160", "mode": "0644", "writable": true)",
          R"(fan1_max", "value": "6000", "mode": "0644", "writable": true)",
          R"(fan1_target", "value": "2160", "mode": "0644", "writable": true)",
          R"(pwm1_enable", "value": "2", "mode": "0644", "writable": true)",
          R"(temp1_label", "value": "TC0P", "mode": "0644", "writable": true)",
          R"(temp1_input", "value": "45500", "mode": "0644", "writable": true)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placement.name);
        FakeTree tree;
        tree.putAll(laid_out(oneFan, c.placement.layout));
        // Sets the modes explicitly, because those of new files depend on the umask. The speed
        // reading is then made read-only and must be listed as not writable, although the run is
        // root and file permissions alone would not stop it.
        for (const auto& [name, text] : laid_out(oneFan, c.placement.layout))
            ::chmod(tree.path(name).c_str(), 0644);
        ::chmod(tree.path(file_on(c.placement.layout, "fan1_input")).c_str(), 0444);
        const auto before = tree.snapshot();

        std::string expected =
            "{\n  \"smc_connected\": true,\n  \"smc_status_code\": 0,\n  \"euid\": " +
            std::to_string(geteuid()) + ",\n  \"transport\": \"applesmc\",\n  \"layout\": \"" +
            (c.placement.layout == Layout::HwmonClass ? "hwmon-class" : "beside-device") +
            "\",\n  \"folder\": \"" + c.folder + "\",\n  \"model\": " + modelLine + ",\n  \"files\": [\n";
        for (const std::string& file : c.files)
            expected += "    {\"path\": \"" + c.folder + "/" + file + "},\n";
        // The expected text ends here, since the value and mode of this file depend on the
        // machine.
        expected += "    {\"path\": \"/sys/devices/virtual/dmi/id/product_name\"";

        const EngineRun result = run(tree, c.placement, {"--describe"});
        // Compares only the part known in advance; the next check makes sure that the rest is
        // closed properly.
        EXPECT_EQ(result.out.substr(0, expected.size()), expected);
        EXPECT_TRUE(result.out.ends_with("}\n  ]\n}\n")) << result.out;
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(tree.snapshot(), before);
    }
}

// A user who cannot write the files is told so: the kernel would refuse that run's writes.
TEST_F(EngineOnEveryLayout, DescribeSaysNoWriteWouldBeTakenFromAnOrdinaryUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    FakeTree tree;
    tree.putAll(laid_out(kTwoFans, Layout::HwmonClass));
    ::chmod(tree.path().c_str(), 0755);
    EngineOptions options;
    options.asUser = 65534;
    // The files belong to root with mode 0644, so this user can read the values but not change
    // them.
    const EngineRun result = run(tree, kPlacements[2], {"--describe"}, options);
    EXPECT_NE(result.out.find(
                  "/hwmon/hwmon4/pwm2_enable\", \"value\": \"1\", \"mode\": \"0644\", \"writable\": false"),
              std::string::npos)
        << result.out;
    // Holds for the whole output, so no listed file may claim to be writable.
    EXPECT_EQ(result.out.find("\"writable\": true"), std::string::npos) << result.out;
}

TEST(Describe, NamesTheSimulatedMachineOrNoDriverAtAll) {
    // With a machine file in place of a driver there is no layout and no folder. The one file
    // listed is the machine file itself, with null for its value.
    MachineFileFixture machine("model MacBookPro16,1\nkey FNum ui8  01\n");
    const EngineRun simulated = machine.run({"--describe"});
    EXPECT_EQ(
        simulated.out,
        "{\n  \"smc_connected\": true,\n  \"smc_status_code\": 0,\n  \"euid\": " + std::to_string(geteuid()) +
            ",\n  \"transport\": \"simulated\",\n  \"layout\": \"\",\n  \"folder\": \"\",\n"
            "  \"model\": \"MacBookPro16,1\",\n  \"files\": [\n    {\"path\": \"" +
            machine.path() + "\", \"value\": null, \"mode\": \"0644\", \"writable\": true}\n  ]\n}\n");

    // The value has one digit where the file above has two, and the engine ends up with no device
    // at all: transport "none", no model and an empty list. The description is still complete
    // JSON.
    MachineFileFixture broken("key FNum ui8  2\n");
    const EngineRun none = broken.run({"--describe"});
    EXPECT_EQ(none.out, "{\n  \"smc_connected\": false,\n  \"smc_status_code\": " +
                            std::to_string(static_cast<int>(kIOReturnNoDevice)) +
                            ",\n  \"euid\": " + std::to_string(geteuid()) +
                            ",\n  \"transport\": \"none\",\n  \"layout\": \"\",\n  \"folder\": \"\",\n"
                            "  \"model\": null,\n  \"files\": [\n  ]\n}\n");
    // A file the engine could not use is left exactly as it was.
    EXPECT_EQ(broken.contents(), "key FNum ui8  2\n");
}

} // namespace
