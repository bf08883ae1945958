/*
 * Feeds small machine files to the engine as a separate process and compares the JSON it prints,
 * mostly byte for byte. Tests usually go through report_of, which writes a temporary machine, runs
 * it and returns the output; header, fans_part and sensors_part then build or cut out the piece a
 * test cares about. Layout is therefore part of what is checked: a changed space, comma or
 * rounding in the report fails tests here. The last test covers how the engine picks a command
 * from its arguments.
 */
#include "EngineProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

const std::string kSource = VENTRIX_SOURCE_DIR;

// Exit status 0 and an empty error stream are expected here for each machine, including unusable
// ones, which report their failure inside the JSON. A failed expectation does not stop the run, so
// the output is still returned for the caller's checks.
std::string report_of(const std::string& machineFile) {
    MachineFileFixture machine(machineFile);
    EngineRun run = machine.run({"--json"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    return run.out;
}

// Covers only a machine that opened, as the connection fields are fixed to true and 0. The euid is
// taken from the test process, so the expected text holds for whichever user runs the tests. It
// stops right before the "fans" array.
std::string header(const std::string& model, int fanCount, int mask) {
    return "{\n  \"smc_connected\": true,\n  \"smc_status_code\": 0,\n  \"euid\": " +
           std::to_string(geteuid()) + ",\n  \"hw_model\": \"" + model +
           "\",\n  \"fan_count\": " + std::to_string(fanCount) + ",\n  \"fs_mask\": " + std::to_string(mask) +
           ",\n";
}

// Everything of a report after its "fans" array.
std::string sensors_part(const std::string& report) {
    // If the marker is missing, find gives npos and substr throws std::out_of_range, which fails
    // the test instead of comparing a wrong piece.
    return report.substr(report.find("  \"sensors\""));
}

std::string fans_part(const std::string& report) {
    size_t start = report.find("  \"fans\"");
    // The second argument of substr is a length, hence the subtraction. The piece keeps the comma
    // and newline that close the fans array.
    return report.substr(start, report.find("  \"sensors\"") - start);
}

TEST(Report, ShippedProfilesMatchTheirGoldenReports) {
    for (const char* profile :
         {"intel-macbook-pro", "intel-imac", "apple-silicon-macbook-pro", "apple-silicon-macbook-air"}) {
        SCOPED_TRACE(profile);
        // Copy the machine file so the run cannot change the shipped one.
        std::string report = report_of(read_file(kSource + "/resources/simulator/" + profile + ".smc"));
        EXPECT_EQ(report, with_own_euid(read_file(kSource + "/tests/data/" + profile + ".json")));
    }
}

TEST(Report, FanlessMacListsNoFansButItsSensors) {
    // The bytes 2d80 as sp78 are 0x2d = 45 plus 0x80/256 = 0.5, so 45.5 °C, and 45.5 * 1.8 + 32 =
    // 113.9 °F.
    EXPECT_EQ(
        report_of("model MacBookAir10,1\nkey TC0P sp78 2d80\n"),
        header("MacBookAir10,1", 0, 0) +
            "  \"fans\": [\n  ],\n  \"sensors\": [\n"
            "    {\"key\": \"TC0P\", \"name\": \"CPU Proximity\", \"group\": \"CPU\", \"icon\": \"cpu\", "
            "\"type\": \"sp78\", \"celsius\": 45.5, \"fahrenheit\": 113.9}\n  ]\n}\n");
}

TEST(Report, EmptyMachineHasAnEmptyLineBetweenTheSensorBrackets) {
    // With no model line the model reads "Mac". An empty sensor list leaves a blank line between
    // its brackets while an empty fan list does not, and the exact comparison pins that
    // difference.
    EXPECT_EQ(report_of("# nothing but a comment\n\n"),
              header("Mac", 0, 0) + "  \"fans\": [\n  ],\n  \"sensors\": [\n\n  ]\n}\n");
}

// 0x0c asks for 12 fans. With the cap at 10 the last row has index 9 and, since default names
// count from one, is called "Fan 10".
TEST(Report, FanCountIsCappedAtTen) {
    std::string report = report_of("key FNum ui8  0c\n");
    EXPECT_NE(report.find("\"fan_count\": 10,"), std::string::npos);
    EXPECT_NE(report.find("{\"index\": 9, \"name\": \"Fan 10\""), std::string::npos);
    EXPECT_EQ(report.find("\"index\": 10"), std::string::npos);
}

TEST(Report, AbsentAndUndecodableFanKeysReadAsZero) {
    // fpe2 keeps two fraction bits, so 1f40 = 8000 / 4 = 2000. The flt bytes are little-endian,
    // and 1999.5 prints as 2000, so the value is rounded rather than cut. A negative reading
    // prints as 0, just like an undecodable one. With neither a name, a mode key nor a mask, the
    // fan is "Fan 1" in "Auto".
    const std::string machine = "key FNum ui8  01\n"
                                "key F0Ac fpe2 1f40\n"
                                "key F0Mn sp78 ff00\n"      // -1.0
                                "key F0Mx flag 01\n"        // undecodable: -1.0
                                "key F0Tg flt  00f0f944\n"; // 1999.5f
    EXPECT_EQ(fans_part(report_of(machine)),
              "  \"fans\": [\n    {\"index\": 0, \"name\": \"Fan 1\", \"actual_rpm\": 2000, \"min_rpm\": 0, "
              "\"max_rpm\": 0, \"target_rpm\": 2000, \"mode\": \"Auto\"}\n  ],\n");
}

// The name text starts after the first four data bytes. When trimming or filtering leaves nothing,
// the numbered default takes its place.
TEST(Report, FanNamesAreTrimmedAndEscaped) {
    struct NameCase {
        const char* idHex; // the F0ID data bytes
        const char* expected;
    } cases[] = {
        {"00000000"
         "4c65667420200a20200a",
         "Left"},                         // "Left  \n  \n"
        {"000000002020202020", "Fan 1"},  // only spaces
        {"00000000", "Fan 1"},            // four bytes: no text at all
        {"000000004122420043", "A\\\"B"}, // quote escaped, text ends at the zero byte
        {"00000000c3a96c6c65", "lle"},    // bytes outside ASCII dropped
        {"000000005c", "\\\\"},           // backslash escaped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idHex);
        std::string report = report_of(std::string("key FNum ui8  01\nkey F0ID {fds ") + c.idHex + "\n");
        // The pattern runs on into the next field, so a name with leftover trailing characters
        // would not match.
        EXPECT_NE(report.find(std::string("\"name\": \"") + c.expected + "\", \"actual_rpm\""),
                  std::string::npos)
            << report;
    }
}

// The quote and backslash gain a backslash each, and the two UTF-8 bytes of the accented letter
// are dropped.
TEST(Report, ModelIsEscapedLikeFanNames) {
    std::string report = report_of("model Mac\"Book\\Pro\xc3\xa9\n");
    EXPECT_NE(report.find("\"hw_model\": \"Mac\\\"Book\\\\Pro\",\n"), std::string::npos) << report;
}

// Mask 0003 sets bits 0 and 1, so fan 2 has a clear bit as well as a mode key of 0. The patterns
// span whole rows to tie each mode to its index.
TEST(Report, ModeComesFromTheModeKeyElseTheMask) {
    // Fan 0's mode key wins over its mask bit; fan 1 has no mode key and follows the mask.
    std::string report =
        report_of("key FNum ui8  03\nkey FS!  ui16 0003\nkey F0Md ui8  00\nkey F2Md ui8  00\n");
    EXPECT_NE(report.find("\"fs_mask\": 3,"), std::string::npos);
    EXPECT_NE(
        report.find("\"index\": 0, \"name\": \"Fan 1\", \"actual_rpm\": 0, \"min_rpm\": 0, \"max_rpm\": 0, "
                    "\"target_rpm\": 0, \"mode\": \"Auto\""),
        std::string::npos);
    EXPECT_NE(
        report.find("\"index\": 1, \"name\": \"Fan 2\", \"actual_rpm\": 0, \"min_rpm\": 0, \"max_rpm\": 0, "
                    "\"target_rpm\": 0, \"mode\": \"Constant\""),
        std::string::npos);
    EXPECT_NE(
        report.find("\"index\": 2, \"name\": \"Fan 3\", \"actual_rpm\": 0, \"min_rpm\": 0, \"max_rpm\": 0, "
                    "\"target_rpm\": 0, \"mode\": \"Auto\""),
        std::string::npos);
}

TEST(Report, MaskOnlyMacMarksForcedFansConstant) {
    std::string report = report_of("key FNum ui8  02\nkey FS!  ui16 0003\n");
    EXPECT_NE(
        report.find("\"index\": 0, \"name\": \"Fan 1\", \"actual_rpm\": 0, \"min_rpm\": 0, \"max_rpm\": 0, "
                    "\"target_rpm\": 0, \"mode\": \"Constant\"},\n"),
        std::string::npos);
    // The pattern includes the closing bracket, which checks that the last row has no comma after
    // it, unlike the row before.
    EXPECT_NE(
        report.find("\"index\": 1, \"name\": \"Fan 2\", \"actual_rpm\": 0, \"min_rpm\": 0, \"max_rpm\": 0, "
                    "\"target_rpm\": 0, \"mode\": \"Constant\"}\n  ],"),
        std::string::npos);
}

// Both limits are exclusive: exactly 1.0 and exactly 135.0 are dropped, while the values just
// inside are kept. sp87 has seven fraction bits, so 4374 is 17268 / 128 = 134.90625.
TEST(Report, SensorsOutsideTheOpenRangeAreLeftOut) {
    // sp87: 1.0, 1.1 (rounded by the format), 134.9, 135.0.
    std::string report = report_of("key TA0P sp87 0080\n"   // 1.0
                                   "key TaLP sp87 008d\n"   // 1.1015625
                                   "key TaRF sp87 4374\n"   // 134.90625
                                   "key TI0P sp87 4380\n"); // 135.0
    EXPECT_EQ(
        sensors_part(report),
        "  \"sensors\": [\n"
        "    {\"key\": \"TaLP\", \"name\": \"Airflow Left\", \"group\": \"System\", \"icon\": \"laptop\", "
        "\"type\": \"sp87\", \"celsius\": 1.1, \"fahrenheit\": 34.0},\n"
        "    {\"key\": \"TaRF\", \"name\": \"Airflow Right\", \"group\": \"System\", \"icon\": \"laptop\", "
        "\"type\": \"sp87\", \"celsius\": 134.9, \"fahrenheit\": 274.8}\n  ]\n}\n");
}

// TC_AVG is computed, not read from the machine: (40 + 45) / 2 = 42.5. Had the GPU's 42 been
// counted, the result would be 42.3.
TEST(Report, CpuAverageStandsBeforeTheFirstCpuRow) {
    // Only Apple-silicon cores: the average still precedes them, right after the battery row.
    std::string report = report_of("key TB0T sp78 1e00\n"
                                   "key Tp09 sp78 2800\n"   // 40
                                   "key Tp01 sp78 2d00\n"   // 45
                                   "key Tg05 sp78 2a00\n"); // a GPU row stays out of the average
    EXPECT_EQ(
        sensors_part(report),
        "  \"sensors\": [\n"
        "    {\"key\": \"TB0T\", \"name\": \"Battery Max\", \"group\": \"Battery\", \"icon\": \"battery\", "
        "\"type\": \"sp78\", \"celsius\": 30.0, \"fahrenheit\": 86.0},\n"
        "    {\"key\": \"TC_AVG\", \"name\": \"CPU Core (Average)\", \"group\": \"CPU\", \"icon\": \"cpu\", "
        "\"type\": \"sp78\", \"celsius\": 42.5, \"fahrenheit\": 108.5},\n"
        "    {\"key\": \"Tp09\", \"name\": \"CPU Efficiency Core 1\", \"group\": \"CPU\", \"icon\": \"cpu\", "
        "\"type\": \"sp78\", \"celsius\": 40.0, \"fahrenheit\": 104.0},\n"
        "    {\"key\": \"Tp01\", \"name\": \"CPU Performance Core 1\", \"group\": \"CPU\", \"icon\": "
        "\"cpu\", "
        "\"type\": \"sp78\", \"celsius\": 45.0, \"fahrenheit\": 113.0},\n"
        "    {\"key\": \"Tg05\", \"name\": \"GPU Cluster 1\", \"group\": \"GPU\", \"icon\": \"gpu\", "
        "\"type\": \"sp78\", \"celsius\": 42.0, \"fahrenheit\": 107.6}\n  ]\n}\n");
}

TEST(Report, NoAverageWithoutACoreReading) {
    // TC0P and TC0D are CPU readings that do not feed the average. TC0C holds 0080, which is 0.5
    // and below the accepted range, so it cannot feed it either.
    std::string report = report_of("key TC0P sp78 2d00\nkey TC0D sp78 3000\nkey TC0C sp78 0080\n");
    EXPECT_EQ(report.find("TC_AVG"), std::string::npos);
    EXPECT_NE(report.find("\"key\": \"TC0P\""), std::string::npos);
}

// Tg0D differs from TG0D only in case and from Tp0D in one letter, so a loose match would show up
// as one of those keys.
TEST(Report, KeysAreMatchedCaseSensitively) {
    std::string report = report_of("key Tg0D sp78 2d00\n");
    EXPECT_NE(report.find("\"key\": \"Tg0D\", \"name\": \"GPU Cluster 2\""), std::string::npos);
    EXPECT_EQ(report.find("\"TG0D\""), std::string::npos);
    EXPECT_EQ(report.find("\"Tp0D\""), std::string::npos);
}

// One bad line makes the whole file unusable. In the first case the valid FNum line before the
// duplicate leaves no trace, as the expected fan count is 0.
TEST(Report, UnusableMachineFileReportsNoDevice) {
    const std::string broken[] = {
        "key FNum ui8  02\nkey FNum ui8  03\n", // a key listed twice
        "key FNum ui8  2\n",                    // odd hex
        "key FNum ui8  zz\n",                   // not hex
        "key FNum ui8 02\n",                    // type not four columns wide
        "fan FNum\n",                           // unknown line
        "option writes everyone\n",             // unknown option value
        "option confirm-after 0\n",
        "option load 101\n",
        "option load -1\n",
        "option stall \n",
        "option stall 0,,1\n",
        "option stall 1,\n",
        "option stall one\n",
        "option stall 0\noption stall 1\n",             // the list is given once
        "key F0ID {fds " + std::string(66, '0') + "\n", // 33 bytes
    };
    // The status is 0xe00002c0 read as a signed 32-bit number, IOKit's kIOReturnNoDevice. The
    // remaining fields keep their empty defaults, so the report has the same shape as a working
    // one.
    const std::string expected =
        "{\n  \"smc_connected\": false,\n  \"smc_status_code\": -536870208,\n  \"euid\": " +
        std::to_string(geteuid()) +
        ",\n  \"hw_model\": \"Mac\",\n  \"fan_count\": 0,\n  \"fs_mask\": 0,\n"
        "  \"fans\": [\n  ],\n  \"sensors\": [\n\n  ]\n}\n";
    for (const std::string& machine : broken) {
        SCOPED_TRACE(machine);
        EXPECT_EQ(report_of(machine), expected);
    }
    EngineRun missing = run_engine({"--json"}, EngineOptions{"/nonexistent/machine.smc", std::nullopt});
    EXPECT_EQ(missing.out, expected);

    // Only a regular file is a machine: a FIFO would hold the engine for good.
    MachineFileFixture folder("");
    const std::string fifo = folder.folder() + "/fifo.smc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, folder.folder()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run_engine({"--json"}, EngineOptions{path, std::nullopt}).out, expected);
    }
}

// A key with no data gives no row at all, not a row of 0.0, so the array prints as empty.
TEST(Report, KeyWithoutDataBytesIsNoReading) {
    EXPECT_EQ(sensors_part(report_of("key TC0P sp78\nkey F0Ac flt \n")), "  \"sensors\": [\n\n  ]\n}\n");
}

// Key and type are four columns each and are split by position: "FS! " and "ui8 " include their
// trailing space. That is why two spaces stand between ui8 and its data, one belonging to the type
// and one separating.
TEST(Report, KeyAndTypeColumnsMayHoldSpaces) {
    std::string report = report_of("key FS!  ui16 0002\nkey FNum ui8  02\n");
    EXPECT_NE(report.find("\"fs_mask\": 2,"), std::string::npos);
    EXPECT_NE(report.find("\"fan_count\": 2,"), std::string::npos);
}

// Too few words, too many words for --set-all-auto and unknown words all print the usage text with
// status 0. By contrast, --json accepts extra words.
TEST(CommandLine, ChoosesByFirstArgumentAndWordCount) {
    MachineFileFixture machine("key FNum ui8  01\nkey F0Md ui8  00\n");
    const std::vector<std::string> usageCases[] = {
        {}, {"--set-auto"}, {"--set-all-auto", "0"}, {"--set-constant", "0"}, {"--help"}, {"json"},
    };
    for (const auto& arguments : usageCases) {
        EngineRun run = machine.run(arguments);
        EXPECT_EQ(run.out, kUsageText);
        EXPECT_EQ(run.exitStatus, 0);
    }
    EngineRun report = machine.run({"--json", "extra", "words"});
    // The first 24 characters end inside "true", enough to tell a connected report from one that
    // says "false".
    EXPECT_EQ(report.out.substr(0, 24), "{\n  \"smc_connected\": tru");
    // None of the runs above, including the incomplete set commands, may have written to the
    // machine.
    EXPECT_EQ(machine.contents(), "key FNum ui8  01\nkey F0Md ui8  00\n");
}

} // namespace
