/*
 * Checks both ends of a fan command given on the command line: turning its two words into the JSON
 * payload, and refusing a fan that the running instance does not report. The first step needs no
 * knowledge of the machine and yields nothing for malformed words. The second takes a payload and
 * the reported fan indexes and yields a reason only when the fan is missing.
 */
#include "control/RemoteFanCommand.h"

#include <gtest/gtest.h>

namespace {

// Every fan is asked for with the word "all", which becomes index -1; a typed "-1" is refused.
// Percentages run from 0 to 100 and need digits on both sides of a point. The twenty-digit speed
// does not fit in 64 bits and is refused, not clamped.
TEST(RemoteFanCommand, CommandLineWordsBecomeTheSetFanPayload) {
    struct Case {
        std::string index, setting, payload; // "" payload: not a fan command
    };
    const Case cases[] = {
        {"0", "auto", R"({"index":0,"mode":"Auto"})"},
        {"all", "auto", R"({"index":-1,"mode":"Auto"})"},
        {"1", "3000", R"({"index":1,"mode":"Constant","rpm":3000})"},
        {"all", "50%", R"({"index":-1,"mode":"Constant","pct":50.0})"},
        {"0", "12.5%", R"({"index":0,"mode":"Constant","pct":12.5})"},
        {"0", "100%", R"({"index":0,"mode":"Constant","pct":100.0})"},
        {"-1", "auto", ""},
        {"x", "auto", ""},
        {"", "auto", ""},
        {"0", "Auto", ""},
        {"0", "-5", ""},
        {"0", "3e3", ""},
        {"0", "99999999999999999999", ""},
        {"0", "101%", ""},
        {"0", "-1%", ""},
        {"0", "%", ""},
        {"0", ".5%", ""},
        {"0", "5.%", ""},
        {"0", "50 %", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index + " " + c.setting);
        const auto payload = RemoteFanCommand::payloadFromWords(c.index, c.setting);
        // Comparing the text also pins the number kinds: 50% must give 50.0, not 50.
        EXPECT_EQ(payload ? payload->dump() : "", c.payload);
    }
}

// Index -1 names no single fan, so it passes even with an empty list.
TEST(RemoteFanCommand, AFanTheRunningInstanceDoesNotReportIsRefusedWithItsReason) {
    struct Case {
        std::string payload;
        std::vector<std::int64_t> reported;
        std::string reason; // "" when the command goes through
    };
    const Case cases[] = {
        {R"({"index":7,"mode":"Constant","pct":50})", {0, 1}, "the Mac has no fan 7; its fans are 0 and 1"},
        {R"({"index":2,"mode":"Auto"})", {0, 1, 2, 3, 4}, ""},
        {R"({"index":5,"mode":"Auto"})", {0, 1, 2}, "the Mac has no fan 5; its fans are 0, 1 and 2"},
        {R"({"index":0,"mode":"Auto"})", {}, "the Mac has no fan 0; Ventrix reports no fans on it"},
        {R"({"index":0,"mode":"Auto"})", {0}, ""},
        {R"({"index":-1,"mode":"Auto"})", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(RemoteFanCommand::missingFanReason(JsonValue::parse(c.payload), c.reported).value_or(""),
                  c.reason);
    }
}

} // namespace
