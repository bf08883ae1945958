#include "transport/AppleSmcTransport.h"
#include "EngineProcess.h"
#include "FanControl.h"
#include "Report.h"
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

// A fake driver folder of plain files, removed afterwards.
class FakeTree {
  public:
    FakeTree() {
        std::string pattern = fs::temp_directory_path() / "applesmc-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        base_ = pattern;
    }
    ~FakeTree() { fs::remove_all(base_); }

    std::string path(const std::string& name = "") const { return name.empty() ? base_ : base_ + "/" + name; }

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
        fs::remove(path(name));
        fs::create_directories(path(name));
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Every file's text, to show that nothing changed.
    std::map<std::string, std::string> snapshot() const {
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

class AppleSmcTransportTest : public ::testing::Test {
  protected:
    void open(const std::map<std::string, std::string>& files) {
        tree.putAll(files);
        reopen();
    }
    void reopen() {
        std::unique_ptr<AppleSmcTransport> opened;
        ASSERT_EQ(AppleSmcTransport::open(tree.path(), opened), kIOReturnSuccess);
        transport = std::move(opened);
    }
    SMCConnection conn() const { return transport.get(); }

    FakeTree tree;
    std::unique_ptr<AppleSmcTransport> transport;
};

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
        EXPECT_DOUBLE_EQ(decode_smc_value(value), c.value) << c.key;
    }

    SMCKeyValue name;
    ASSERT_EQ(SMCReadKey("F1ID", &name, conn()), kIOReturnSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.bytes + 4), name.dataSize - 4), "Right side");
}

TEST_F(AppleSmcTransportTest, KeysWithoutAFileAreAbsent) {
    open(kTwoFans);
    tree.breakFile("fan2_min");
    // F3Ac: fan4_input sits after a gap. TC0D: label without input. TC0C: no label at all.
    for (const char* key : {"F2Ac", "F3Ac", "F1Mn", "TC0D", "TC0C", "F0Md", "F0md", "Ftst", "F0Dc"}) {
        SMCKeyValue value;
        EXPECT_EQ(SMCReadKey(key, &value, conn()), kIOReturnNotFound) << key;
    }
}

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

    EXPECT_NE(set_constant_command(0, 3000, conn()).line.find("\"ok\": true"), std::string::npos);
    EXPECT_EQ(tree.contents("fan1_manual"), "1");
    EXPECT_EQ(tree.contents("fan1_output"), "3000");
    SMCKeyValue target;
    ASSERT_EQ(SMCReadKey("F0Tg", &target, conn()), kIOReturnSuccess);
    EXPECT_EQ(decode_smc_value(target), 3000);

    EXPECT_NE(set_auto_command(0, conn()).line.find("\"ok\": true"), std::string::npos);
    EXPECT_EQ(tree.contents("fan1_manual"), "0");
    EXPECT_EQ(tree.contents("fan1_output"), "3000");

    // Rewritten files lose the driver's line feed, so these were never touched.
    EXPECT_EQ(tree.contents("fan2_manual"), "1\n");
    EXPECT_EQ(tree.contents("fan2_output"), "2000\n");

    EXPECT_NE(set_all_auto_command(conn()).line.find("\"ok\": true, \"fan_count\": 2"), std::string::npos);
    EXPECT_EQ(tree.contents("fan2_manual"), "0");
    EXPECT_EQ(tree.contents("fan1_manual"), "0");
}

TEST_F(AppleSmcTransportTest, WritesToAnyOtherKeyAreRefused) {
    open(kTwoFans);
    const auto before = tree.snapshot();
    struct Case {
        const char* key;
        std::vector<uint8_t> bytes;
    };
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
    open(kTwoFans);
    tree.breakFile("fan1_output");
    fs::remove(tree.path("fan2_manual"));

    // The driver refusing a target write reaches the engine as an SMC result.
    SMCParamBlock request{};
    SMCParamBlock reply{};
    request.key = smc_pack_code("F0Tg");
    request.command = kSMCWriteBytes;
    request.keyInfo.dataSize = 2;
    request.bytes[0] = 0x2E;
    request.bytes[1] = 0xE0;
    ASSERT_EQ(SMCCall(kSMCSelector, &request, &reply, conn()), kIOReturnSuccess);
    EXPECT_NE(reply.result, 0);

    // Without every fan's forced flag the mask is unknown, so no mode switch is claimed.
    SMCKeyValue mask;
    EXPECT_EQ(SMCReadKey("FS! ", &mask, conn()), kIOReturnNotFound);
    EXPECT_NE(set_auto_command(1, conn()).line.find("\"ok\": false"), std::string::npos);
    EXPECT_NE(set_constant_command(0, 3000, conn()).line.find("\"ok\": false"), std::string::npos);
    EXPECT_FALSE(fs::exists(tree.path("fan2_manual")));
    EXPECT_EQ(tree.contents("fan1_manual"), "0\n");
}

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
    EXPECT_NE(set_all_auto_command(conn()).line.find("\"ok\": true, \"fan_count\": 0"), std::string::npos);
    EXPECT_NE(set_constant_command(0, 2000, conn()).line.find("\"ok\": false"), std::string::npos);
    EXPECT_EQ(tree.snapshot(), before);
}

// The real engine, run as a user runs it, finding a fake folder where the driver's would be.
class EngineOnFakeDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!private_mounts_work())
            GTEST_SKIP() << "no private mount namespace on this machine";
    }
    // The two fans, each file given here set to its text, or made unreadable where it has none.
    static void fill(const FakeTree& tree, const std::map<std::string, std::optional<std::string>>& changes) {
        tree.putAll(kTwoFans);
        for (const auto& [name, text] : changes)
            text ? tree.put(name, *text) : tree.breakFile(name);
    }
    static EngineRun run(const FakeTree& tree, const std::vector<std::string>& arguments) {
        EngineOptions options;
        options.applesmcTree = tree.path();
        EngineRun run = run_engine(arguments, options);
        // Without root the run is root of its own user namespace.
        run.out = with_own_euid(run.out);
        return run;
    }
};

std::string refusal(const std::string& error) {
    return "{\"ok\": false, \"error\": \"" + error + "\", \"euid\": " + std::to_string(geteuid()) + "}\n";
}

TEST_F(EngineOnFakeDriver, HoldsTheSpeedWithinTheFansLimits) {
    const struct {
        const char* requested;
        const char* written;
    } cases[] = {{"3000", "3000"}, {"0", "2160"}, {"2159", "2160"}, {"6001", "6000"}, {"16383", "6000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        FakeTree tree;
        fill(tree, {});
        EngineRun result = run(tree, {"--set-constant", "0", c.requested});
        EXPECT_EQ(result.exitStatus, 0);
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
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(tree.snapshot(), before);
    }
}

// Text that is not a decimal integer names no fan and no speed.
TEST_F(EngineOnFakeDriver, AnswersAnArgumentThatIsNoNumberWithTheUsage) {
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
        EXPECT_EQ(root, c.root ? std::optional(sys.path(*c.root)) : std::nullopt) << c.name;
    }
}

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

    std::unique_ptr<AppleSmcTransport> none;
    EXPECT_EQ(AppleSmcTransport::open(sys.path("platform/applesmc.768"), none), kIOReturnNoDevice);
    EXPECT_EQ(AppleSmcTransport::open(sys.path("acpi/APP0001:00/fan1_input"), none), kIOReturnNoDevice);
    EXPECT_EQ(none, nullptr);
}

} // namespace
