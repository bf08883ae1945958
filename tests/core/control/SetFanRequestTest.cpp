/*
 * Checks how a JSON request to set a fan is read, completed and turned into a speed, and how the
 * next preset in the cycle is found. Reading either yields a whole request, with defaults for
 * absent or null members, or refuses it altogether. A percentage can then be made into a speed up
 * front for one fan, or be worked out per fan when the target is asked for; both ways must give
 * the same speed.
 */
#include "control/SetFanRequest.h"
#include "settings/PresetCycle.h"

#include <gtest/gtest.h>

namespace {

// Current speed and target both sit at the minimum, so an expected speed above it can only come
// from the payload.
RawSMCFan fan(std::int64_t index, std::int64_t minRpm, std::int64_t maxRpm) {
    return RawSMCFan{index, "Fan", minRpm, minRpm, maxRpm, minRpm, "Auto"};
}

// A percentage spans the range from minimum to maximum, not from zero: 50% of 1200 to 6000 is 1200
// + 2400 = 3600. The sum is rounded, not the share: 49.99999999999999% of 1000 to 1001 adds just
// under 0.5, which as a double sums to 1000.5 and gives 1001, while rounding the share first would
// give 1000.
TEST(SetFanRequest, ConstantTargetsFromThePayload) {
    struct Case {
        const char* payload;
        RawSMCFan fan;
        // When false, the target is asked for without a fan, so there is no range to hold it to
        // and 9000 stays 9000.
        bool listed;
        std::int64_t expected;
    } cases[] = {
        {R"({"mode":"Constant","index":0,"rpm":9000})", fan(0, 1200, 6000), true, 6000},
        {R"({"mode":"Constant","index":0,"rpm":500})", fan(0, 1200, 6000), true, 1200},
        {R"({"mode":"Constant","index":-1,"pct":50})", fan(0, 1200, 6000), true, 3600},
        {R"({"mode":"Constant","index":-1,"pct":50})", fan(1, 1000, 5000), true, 3000},
        {R"({"mode":"Constant","index":-1,"pct":50})", fan(0, 1000, 2001), true, 1501}, // 500.5 rounds up
        {R"({"mode":"Constant","index":-1,"pct":150})", fan(0, 1000, 2000), true, 2000},
        {R"({"mode":"Constant","index":-1,"pct":-5})", fan(0, 1000, 2000), true, 1000},
        {R"({"mode":"Constant","index":0,"pct":50,"rpm":2000})", fan(0, 1200, 6000), true, 2000},
        {R"({"mode":"Constant"})", fan(0, 1200, 2000), true, 2000}, // 2500 held to the range
        {R"({"mode":"Constant","index":-1.0,"pct":50})", fan(0, 1200, 6000), true, 3600}, // -1.0 is -1
        {R"({"mode":"Constant","index":0,"pct":50,"rpm":2e3})", fan(0, 1200, 6000), true, 2000},
        {R"({"mode":"Constant","index":-1,"pct":49.99999999999999})", fan(0, 1000, 1001), true, 1001},
        {R"({"mode":"Constant","index":7,"rpm":9000})", fan(7, 0, 0), false, 9000}, // fan not reported
        {R"({"mode":"Constant","rpm":3000})", fan(0, 6000, 5000), true, 6000},      // minimum wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::optional<SetFanRequest> request = SetFanRequest::fromPayload(JsonValue::parse(c.payload));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->constantTarget(c.listed ? &c.fan : nullptr), c.expected);
    }
}

// Null counts as absent, not as a mistyped value. With no speed, no percentage and no fan to limit
// it, the constant target is 2500.
TEST(SetFanRequest, MissingOrNullMembersTakeTheirDefaults) {
    const std::optional<SetFanRequest> request = SetFanRequest::fromPayload(
        JsonValue::parse(R"({"index": null, "sensor_key": null, "preset_name": " \n Quiet \t"})"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mode, FanMode::automatic);
    EXPECT_EQ(request->index, 0);
    EXPECT_EQ(request->constantTarget(nullptr), 2500);
    EXPECT_FALSE(request->sensorKey);
    EXPECT_EQ(request->minTemp, 60.0);
    EXPECT_EQ(request->maxTemp, 85.0);
    EXPECT_EQ(request->presetName, "Quiet");
    // The no-break space and the em space in the first name count as white space, so trimming has
    // to decode UTF-8 and cannot go byte by byte.
    const struct {
        std::string name;
        std::string trimmed;
    } names[] = {
        {"\u00a0 Night\u2003", "Night"},          {" \n ", ""},
        {"\v\u0085Quiet\u2028\u0085\v", "Quiet"}, // every path trims the same set
        {"\v\xff Quiet \v", "\xff Quiet"},        // not UTF-8: trimmed up to the bad byte
        {"\u200bZero\u200b", "\u200bZero\u200b"}, // a zero-width space is no white space
    };
    for (const auto& c : names)
        EXPECT_EQ(trimPresetName(c.name), c.trimmed) << c.name;
}

// A default standing in for a mistyped member would drive another fan, or the wrong speed.
TEST(SetFanRequest, AMistypedMemberRefusesTheWholeRequest) {
    // Numbers are judged by value: 1e308 fits no 64-bit speed and 0.5 is no index, although 2e3
    // and -1.0 are accepted as whole numbers. An empty sensor list is refused too, as it names
    // nothing to follow.
    for (const char* payload : {
             R"({"mode":"Constant","index":"1","rpm":3000})",
             R"({"mode":1,"index":0})",
             R"({"mode":"Turbo","index":0})", // no mode of ours: it would release the failsafe for nothing
             R"({"mode":"auto","index":0})",
             R"({"mode":"Constant","index":0,"rpm":"3000"})",
             R"({"mode":"Constant","index":0,"rpm":1e308})",
             R"({"mode":"Constant","index":0.5,"rpm":3000})",
             R"({"mode":"Constant","index":-1,"pct":"50"})",
             R"({"mode":"Sensor","index":0,"sensor_key":5})",
             R"({"mode":"Sensor","index":0,"min_temp":"hot"})",
             R"({"mode":"Sensor","index":0,"max_temp":true})",
             R"({"mode":"Auto","index":0,"preset_name":7})",
             R"({"mode":"Sensor","index":0,"sensor_keys":[]})",
             R"({"mode":"Sensor","index":0,"sensor_keys":"TC0P"})",
             R"({"mode":"Sensor","index":0,"sensor_keys":["TC0P",7]})",
             R"({"mode":"Sensor","index":0,"sensor_keys":["TC0P"],"combine":"min"})",
             R"(["Auto", 0])",
         }) {
        SCOPED_TRACE(payload);
        EXPECT_FALSE(SetFanRequest::fromPayload(JsonValue::parse(payload)));
    }
}

// A percentage for one fan becomes that fan's speed where the command comes in; for every fan
// the command spreads it itself, and an explicit speed wins.
TEST(SetFanRequest, APercentForOneFanBecomesItsSpeedAtTheDoor) {
    // The second range has an odd width of 1001, so that 50% falls on 1500.5 and shows the
    // rounding up to 1501.
    const std::vector<RawSMCFan> fans = {{0, "Left", 2000, 1200, 6000, 2000, "Auto"},
                                         {1, "Right", 2000, 1000, 2001, 2000, "Auto"}};
    const struct {
        const char* payload;
        std::optional<std::int64_t> rpm;
        std::optional<double> pct;
    } cases[] = {
        {R"({"index":0,"mode":"Constant","pct":50.0})", 3600, std::nullopt},
        {R"({"index":1,"mode":"Constant","pct":50})", 1501, std::nullopt},
        {R"({"index":1,"mode":"Constant","pct":250})", 2001, std::nullopt},
        {R"({"index":-1,"mode":"Constant","pct":50})", std::nullopt, 50.0},
        {R"({"index":0,"mode":"Constant","pct":50,"rpm":2000})", 2000, 50.0},
        {R"({"index":7,"mode":"Constant","pct":50})", std::nullopt, 50.0}, // a fan the report lacks
        {R"({"index":0,"mode":"Sensor","pct":50})", std::nullopt, 50.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        std::optional<SetFanRequest> request = SetFanRequest::fromPayload(JsonValue::parse(c.payload));
        ASSERT_TRUE(request);
        // Once a speed is worked out the percentage is cleared, so the two cannot disagree later.
        // Where nothing is resolved both stay as they came: for every fan, for a fan not in the
        // list, for another mode, or beside an explicit speed. 250% is held to the maximum of
        // 2001.
        request->resolvePercentFor(fans);
        EXPECT_EQ(request->rpm, c.rpm);
        EXPECT_EQ(request->pct, c.pct);
    }
}

// Code point order puts capitals before small letters, so "Zeta" comes before "beta". Each step
// feeds its result into the next, and the last one wraps round to "Automatic". A name not in the
// cycle, here "Custom", also leads to "Automatic".
TEST(PresetCycle, StepsThroughBuiltInsThenCustomNamesInCodePointOrder) {
    const std::vector<std::string> custom = {"beta", "Alpha", "Zeta"};
    const std::vector<std::string> expected = {
        "CPU Cooling (Sensor)", "Full Blast", "Alpha", "Zeta", "beta", "Automatic"};
    std::string active = "Automatic";
    for (const std::string& next : expected) {
        active = nextPresetInCycle(active, custom);
        EXPECT_EQ(active, next);
    }
    EXPECT_EQ(nextPresetInCycle("Full Blast", {}), "Automatic");
    EXPECT_EQ(nextPresetInCycle("Custom", custom), "Automatic");
    // A custom "Full Blast" is listed twice; the active name is found at its first place.
    EXPECT_EQ(
        presetCycle({"Zeta", "Full Blast"}),
        (std::vector<std::string>{"Automatic", "CPU Cooling (Sensor)", "Full Blast", "Full Blast", "Zeta"}));
    EXPECT_EQ(nextPresetInCycle("Full Blast", {"Zeta", "Full Blast"}), "Full Blast");
}

} // namespace
