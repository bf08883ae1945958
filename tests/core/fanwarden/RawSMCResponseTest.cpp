/*
 * Gives the decoder one sample report, whole or with a single spot altered, and checks that it
 * returns either a complete record or nothing. The altered texts come from a helper that edits a
 * copy of the sample, so a case differs from a good report only in the point it names. An optional
 * member about refused fan writes is the exception to the strictness: a wrong kind there costs
 * only that member. The last test covers the record used when there is no report to decode.
 */
#include "fanwarden/RawSMCResponse.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// A report as the engine prints it, with an Apple-silicon "flt " sensor.
const std::string kReport = R"json({
  "smc_connected": true,
  "smc_status_code": 0,
  "euid": 501,
  "hw_model": "MacBookPro18,3",
  "fan_count": 2,
  "fs_mask": 0,
  "fans": [
    {"index": 0, "name": "Left Side", "actual_rpm": 2160, "min_rpm": 2160, "max_rpm": 5616, "target_rpm": 2160, "mode": "Auto"},
    {"index": 1, "name": "Right Side", "actual_rpm": 1997, "min_rpm": 1996, "max_rpm": 5186, "target_rpm": 3000, "mode": "Constant"}
  ],
  "sensors": [
    {"key": "TB0T", "name": "Battery Max", "group": "Battery", "icon": "battery", "type": "flt ", "celsius": 30.5, "fahrenheit": 86.9},
    {"key": "TC_AVG", "name": "CPU Core (Average)", "group": "CPU", "icon": "cpu", "type": "sp78", "celsius": 52.9, "fahrenheit": 127.2},
    {"key": "Tp09", "name": "CPU Efficiency Core 1", "group": "CPU", "icon": "cpu", "type": "flt ", "celsius": 48.0, "fahrenheit": 118.4}
  ]
}
)json";

// The report with the first occurrence of `from` replaced by `to`.
std::string edited(const std::string& from, const std::string& to) {
    std::string text = kReport;
    const auto at = text.find(from);
    // A pattern that no longer matches would hand back the sample unchanged, and a case expected
    // to decode would then pass without testing its change. The mismatch is recorded as a failure,
    // and the test goes on because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_NE(at, std::string::npos) << from;
    // Replacing at npos would throw std::out_of_range and hide which pattern was missing.
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(RawSMCResponse, DecodesTheEngineReportMemberByMember) {
    std::optional<RawSMCResponse> report = RawSMCResponse::decode(kReport);
    ASSERT_TRUE(report);
    // Values stand in member order, so swapped members show up as a difference. Fan 0 has 2160 as
    // its actual, minimum and target speed and cannot reveal such a swap; fan 1 can, with 1997,
    // 1996, 5186 and 3000.
    const RawSMCResponse expected{true,
                                  0,
                                  501,
                                  "MacBookPro18,3",
                                  2,
                                  0,
                                  {{0, "Left Side", 2160, 2160, 5616, 2160, "Auto"},
                                   {1, "Right Side", 1997, 1996, 5186, 3000, "Constant"}},
                                  {{"TB0T", "Battery Max", "Battery", "battery", "flt ", 30.5, 86.9},
                                   {"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "sp78", 52.9, 127.2},
                                   {"Tp09", "CPU Efficiency Core 1", "CPU", "cpu", "flt ", 48.0, 118.4}}};
    EXPECT_EQ(*report, expected);
}

TEST(RawSMCResponse, DecodesAllOrNothing) {
    // A failed connection is still a full report: every required member is present, and lists
    // holding nothing but white space count as empty.
    const std::string unopenedSMC = "{\n  \"smc_connected\": false,\n  \"smc_status_code\": -536870208,\n"
                                    "  \"euid\": 0,\n  \"hw_model\": \"Mac\",\n  \"fan_count\": 0,\n"
                                    "  \"fs_mask\": 0,\n  \"fans\": [\n  ],\n  \"sensors\": [\n\n  ]\n}\n";
    // Numbers are judged by value and not by spelling: 1997.0 passes as an integer, 1997.5 does
    // not, and 30 passes as a double. 9223372036854775808 is one more than a signed 64-bit integer
    // can hold, so it is rejected and not wrapped. Fan indexes and sensor keys must be unique
    // within their lists.
    const struct {
        const char* description;
        std::string document;
        bool decodes;
    } cases[] = {
        {"engine report with nothing opened", unopenedSMC, true},
        {"extra members anywhere", edited(R"("fs_mask": 0,)", R"("fs_mask": 0, "engine": {"v": 2},)"), true},
        {"extra fan member", edited(R"("mode": "Auto"})", R"("mode": "Auto", "rpm_pct": 0.5})"), true},
        {"integer where a double is due", edited(R"("celsius": 30.5)", R"("celsius": 30)"), true},
        {"members in another order",
         edited(R"("key": "TB0T", "name": "Battery Max")", R"("name": "Battery Max", "key": "TB0T")"), true},
        {"missing fs_mask", edited("  \"fs_mask\": 0,\n", ""), false},
        {"missing sensor member", edited(R"("icon": "battery", )", ""), false},
        {"string where a number is due", edited(R"("euid": 501)", R"("euid": "501")"), false},
        {"string where a double is due", edited(R"("celsius": 48.0)", R"("celsius": "48.0")"), false},
        {"whole number written with a fraction", edited(R"("actual_rpm": 1997)", R"("actual_rpm": 1997.0)"),
         true},
        {"fraction where an integer is due", edited(R"("actual_rpm": 1997)", R"("actual_rpm": 1997.5)"),
         false},
        {"integer where a boolean is due", edited(R"("smc_connected": true)", R"("smc_connected": 1)"),
         false},
        {"null member", edited(R"("hw_model": "MacBookPro18,3")", R"("hw_model": null)"), false},
        {"fan that is not an object", edited(R"("fans": [)", R"("fans": [3,)"), false},
        {"integer beyond 64 bits",
         edited(R"("smc_status_code": 0)", R"("smc_status_code": 9223372036854775808)"), false},
        {"repeated fan index", edited(R"("index": 1)", R"("index": 0)"), false},
        {"repeated sensor key", edited(R"("key": "Tp09")", R"("key": "TB0T")"), false},
        {"second document after the report", kReport + "{}\n", false},
        {"top level not an object", "[" + kReport + "]", false},
        {"empty output", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(RawSMCResponse::decode(c.document).has_value(), c.decodes);
    }
}

// A driver that takes no fan writes says why in one member more; only its text counts.
TEST(RawSMCResponse, KeepsTheReasonFanWritesAreRefused) {
    const std::string reason = "the kernel's macsmc_hwmon driver allows fan control only with fan_control=1";
    // The extra member is put in just before the fan list. When it is true instead of text, the
    // report still decodes and the reason stays empty, whereas a wrong kind in a required member
    // rejects everything.
    const struct {
        const char* description;
        std::string document;
        std::optional<std::string> refused;
    } cases[] = {
        {"no such member", kReport, std::nullopt},
        {"the reason", edited("  \"fans\"", "  \"fan_writes_refused\": \"" + reason + "\",\n  \"fans\""),
         reason},
        {"not text", edited("  \"fans\"", "  \"fan_writes_refused\": true,\n  \"fans\""), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        std::optional<RawSMCResponse> report = RawSMCResponse::decode(c.document);
        // Fatal, because the lines below dereference the report.
        ASSERT_TRUE(report);
        EXPECT_EQ(report->fanWritesRefused, c.refused);
        EXPECT_EQ(report->fans.size(), 2u);
    }
}

TEST(RawSMCResponse, UnavailableReportCarriesTheApplicationsOwnUser) {
    // The user ID is read from the running process, so the test holds for whichever user runs it.
    const RawSMCResponse expected{false, -1, static_cast<std::int64_t>(geteuid()), "Mac", 0, 0, {}, {}};
    EXPECT_EQ(RawSMCResponse::unavailable(), expected);
}

} // namespace
