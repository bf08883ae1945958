/*
 * Checks the one-line text that describes a preset's fan rules, the parsing of the fan keys that
 * text relies on, and the order in which presets are listed. Tables of cases run through
 * describePresetSummary, presetFanIndex and customPresetOrder, with each case's description or key
 * traced so that a failure names it. The sensors and fans passed in serve only to give names, and
 * a rule still gets its text when they hold nothing for it. A PresetListing is also asked for the
 * same preset in both temperature units.
 */
#include "settings/PresetSummary.h"
#include "control/PresetListing.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Only the key and name vary, because the summaries under test show nothing else of a sensor.
RawSMCSensor sensor(const std::string& key, const std::string& name) {
    return RawSMCSensor{key, name, "CPU", "cpu", "sp78", 50.0, 122.0};
}

RawSMCFan fan(std::int64_t index, const std::string& name) {
    return RawSMCFan{index, name, 2000, 1200, 6000, 2000, "Auto"};
}

TEST(PresetSummary, Summaries) {
    const RawSMCSensor proximity = sensor("TC0P", "CPU Proximity");
    const RawSMCSensor average = sensor("TC_AVG", "CPU Core (Average)");
    const RawSMCFan left = fan(0, "Left Fan");
    // The maps hold the addresses of the locals above, so those must live as long as the maps are
    // used.
    const SensorsByKey sensors = {{"TC0P", &proximity}, {"TC_AVG", &average}};
    // Only fan 0 has a name here. Other fans are shown by index plus one, so key "1" reads "Fan 2"
    // and "-1" reads "Fan 0". For the largest 64-bit index that sum must not overflow.
    const FansByIndex fans = {{0, &left}};
    const struct {
        const char* description;
        Preset rules;
        std::string summary;
    } cases[] = {
        {"the worked example",
         {{"0", FanRule{.mode = "Constant"}},
          {"1", FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 55.0, .maxTemp = 80.0}}},
         "Left Fan: 2,500 RPM | Fan 2: CPU Proximity (55°C - 80°C)"},
        {"no rules", {}, "System Automatic"},
        {"a key that is not a number stands for fan 0",
         {{"left", FanRule{.mode = "Constant", .rpm = 3000}}},
         "Left Fan: 3,000 RPM"},
        {"keys in numeric order, not text order",
         {{"10", FanRule{.mode = "Auto"}}, {"2", FanRule{.mode = "Auto"}}, {"-1", FanRule{.mode = "Auto"}}},
         "Fan 0: Auto | Fan 3: Auto | Fan 11: Auto"},
        {"speeds shown unclamped", {{"0", FanRule{.mode = "Constant", .rpm = 90000}}}, "Left Fan: 90,000 RPM"},
        {"the control sensor when the rule names none, default span",
         {{"0", FanRule{.mode = "Sensor"}}},
         "Left Fan: CPU Core (Average) (60°C - 85°C)"},
        {"an unknown sensor by its key, span as stored and rounded half away",
         {{"0", FanRule{.mode = "Sensor", .sensorKey = "TX99", .minTemp = 80.5, .maxTemp = 70.0}}},
         "Left Fan: TX99 (81°C - 70°C)"},
        {"any other mode reads Auto", {{"+0", FanRule{.mode = "Turbo", .rpm = 5000}}}, "Left Fan: Auto"},
        {"the largest index",
         {{"9223372036854775807", FanRule{.mode = "Auto"}}},
         "Fan 9223372036854775808: Auto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(describePresetSummary(c.rules, sensors, fans, "TC_AVG"), c.summary);
    }
}

// Someone who reads Fahrenheit reads a curve's span in it, converted then rounded.
TEST(PresetSummary, TemperaturesInTheUnitTheUserReads) {
    const RawSMCSensor proximity = sensor("TC0P", "CPU Proximity");
    const SensorsByKey sensors = {{"TC0P", &proximity}};
    const Preset rules = {
        {"0", FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = 50.0, .maxTemp = 75.3}}};
    // 75.3°C is 167.54°F and rounds to 168. Rounding to 75 first would give 167, so this value
    // tells the two orders apart. With no fans given, key "0" reads "Fan 1".
    EXPECT_EQ(describePresetSummary(rules, sensors, {}, "TC0P", true),
              "Fan 1: CPU Proximity (122°F - 168°F)");
    EXPECT_EQ(describePresetSummary(rules, sensors, {}, "TC0P", false), "Fan 1: CPU Proximity (50°C - 75°C)");
}

// The listing is kept from poll to poll, but not across a change of unit.
TEST(PresetListing, FollowsTheUnit) {
    const CustomPresets presets = {{"Evening", {{"0", FanRule{.mode = "Sensor", .sensorKey = "TC0P"}}}}};
    // Both calls must go to one listing: a fresh one would have no kept result that could wrongly
    // be returned in the old unit.
    PresetListing listing;
    EXPECT_EQ(listing.list(presets, {}, {}, "TC0P", false)->at(0).summary, "Fan 1: TC0P (60°C - 85°C)");
    EXPECT_EQ(listing.list(presets, {}, {}, "TC0P", true)->at(0).summary, "Fan 1: TC0P (140°F - 185°F)");
}

// A key counts as a number only if it is one optional sign followed by digits to the very end.
// Anything else gives 0, and so does a number one past the 64-bit maximum, which is not clamped.
// The minimum is valid although its magnitude does not fit as a positive value.
TEST(PresetSummary, FanKeyParsing) {
    const struct {
        const char* key;
        std::int64_t index;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"+3", 3},
        {"-2", -2},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"", 0},
        {"-", 0},
        {"+-1", 0},
        {" 1", 0},
        {"1 ", 0},
        {"1x", 0},
        {"1.0", 0},
        {"x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(presetFanIndex(c.key), c.index);
    }
}

TEST(PresetSummary, PresetOrder) {
    const std::string precomposed = "\u00e9";   // é as one scalar
    // NFC turns this into the single é followed by b. The precomposed name is then its prefix and
    // sorts first, and both come after "f".
    const std::string decomposedB = "e\u0301b"; // é as e and a combining accent, then b
    const struct {
        const char* description;
        std::vector<std::string> names;
        std::vector<std::string> order;
    } cases[] = {
        {"uppercase before lowercase", {"b", "A", "a"}, {"A", "a", "b"}},
        // As bytes the decomposed name would come first, before even "f".
        {"compared after NFC, listed as stored",
         {decomposedB, "f", precomposed},
         {"f", precomposed, decomposedB}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        CustomPresets presets;
        for (const std::string& name : c.names)
            presets[name] = {};
        EXPECT_EQ(customPresetOrder(presets), c.order);
    }
}

} // namespace
