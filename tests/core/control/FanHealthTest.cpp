#include "BridgeHarness.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Decides how delays look in the letter strings: the first slow poll is at 0 s, the seventh at 9 s
// and the eighth at 10.5 s, so a condition that must last 10 s shows from its eighth poll.
constexpr double kPollSeconds = 1.5;

RawSMCFan fan(std::int64_t minRpm, std::int64_t targetRpm, const char* mode, std::int64_t actualRpm) {
    return makeFan(0, minRpm, 6000, targetRpm, mode, actualRpm);
}

// A run of polls that all read the same fan.
struct Stretch {
    int polls;
    RawSMCFan fan;
};

// One letter per poll: o ok, s stalled, f foreign.
std::string healthLetters(BridgeHarness& h, const std::vector<Stretch>& stretches) {
    std::string letters;
    for (const Stretch& stretch : stretches)
        for (int i = 0; i < stretch.polls; ++i) {
            const JsonValue snapshot = h.poll(makeReport({stretch.fan}, {makeSensor("TC_AVG", 50)}));
            // The first letter is enough because the three states begin differently.
            letters += fanEntry(snapshot).at("health").get<std::string>().front();
            // Moves on after the poll, so the next call on the same harness continues 1.5 s after
            // the last poll of this one.
            h.clock.advance(kPollSeconds);
        }
    return letters;
}

// A quarter of 5000 is 1250 RPM, so in the table below a forced fan at 1000 stalls and one at 1300
// does not.
const FanRule kHoldAt5000{.mode = "Constant", .rpm = 5000};

TEST(FanHealth, DetectionFromScriptedReports) {
    const struct {
        const char* description;
        std::function<void(BridgeHarness&)> setUp;
        std::vector<Stretch> stretches;
        std::string expected;
    } cases[] = {
        // Below a quarter of our target for 10 s, though above half the minimum.
        {"stalled forced fan",
         [](BridgeHarness& h) { h.setRule(0, kHoldAt5000); },
         {{1, fan(1200, 1200, "Auto", 1200)}, {9, fan(1200, 5000, "Constant", 1000)}},
         "o"
         "ooooooo"
         "ss"},
        {"forced fan slow but above a quarter of its target",
         [](BridgeHarness& h) { h.setRule(0, kHoldAt5000); },
         {{1, fan(1200, 1200, "Auto", 1200)}, {9, fan(1200, 5000, "Constant", 1300)}},
         "o"
         "ooooooooo"},
        {"stalled fan under system control",
         [](BridgeHarness&) {},
         {{9, fan(2160, 2160, "Auto", 1000)}},
         "ooooooo"
         "ss"},
        {"slow fan under system control, above half its minimum",
         [](BridgeHarness&) {},
         {{9, fan(2160, 2160, "Auto", 1100)}},
         "ooooooooo"},
        {"a fast reading starts the 10 s afresh",
         [](BridgeHarness&) {},
         {{6, fan(2160, 2160, "Auto", 0)},
          {1, fan(2160, 2160, "Auto", 2160)},
          {8, fan(2160, 2160, "Auto", 0)}},
         "oooooo"
         "o"
         "ooooooo"
         "s"},
        // Healthy again after 10 s at three quarters of its minimum or more; a reading below that
        // starts the 10 s afresh.
        {"recovery",
         [](BridgeHarness&) {},
         {{8, fan(2160, 2160, "Auto", 0)},
          {7, fan(2160, 2160, "Auto", 2160)},
          {1, fan(2160, 2160, "Auto", 1500)},
          {8, fan(2160, 2160, "Auto", 2200)}},
         "ooooooo"
         "s"
         "sssssss"
         "s"
         "sssssss"
         "o"},
        // An idling fan's tachometer ripples around its minimum.
        {"recovery with a ripple around the minimum",
         [](BridgeHarness&) {},
         {{8, fan(1996, 1996, "Auto", 0)},
          {4, fan(1996, 1996, "Auto", 1988)},
          {4, fan(1996, 1996, "Auto", 2004)}},
         "ooooooo"
         "s"
         "ssss"
         "ssso"},
        {"minimum 0 and target 0", [](BridgeHarness&) {}, {{10, fan(0, 0, "Auto", 0)}}, "oooooooooo"},
        {"system lets a fan with a minimum rest",
         [](BridgeHarness&) {},
         {{10, fan(1200, 0, "Auto", 0)}},
         "oooooooooo"},
        // Another program forces the fan while the system should control it.
        // Foreign from the third of six polls the fan was forced in, until fewer than three are left.
        {"foreign mode write",
         [](BridgeHarness&) {},
         {{4, fan(1200, 4000, "Constant", 4000)}, {4, fan(1200, 1200, "Auto", 1200)}},
         "ooff"
         "fffo"},
        // Our rule holds 5000; someone keeps writing 4000, and our rule writes 5000 back each poll.
        {"foreign target write",
         [](BridgeHarness& h) { h.setRule(0, kHoldAt5000); },
         {{1, fan(1200, 1200, "Auto", 1200)},
          {4, fan(1200, 4000, "Constant", 4000)},
          {4, fan(1200, 5000, "Constant", 5000)}},
         "o"
         "ooff"
         "fffo"},
        // Another program forces the fan every other poll; our rule writes it back in between.
        {"foreign writes with clean polls between them",
         [](BridgeHarness& h) { h.setRule(0, kHoldAt5000); },
         {{1, fan(1200, 1200, "Auto", 1200)},
          {1, fan(1200, 2658, "Constant", 2658)},
          {1, fan(1200, 5000, "Constant", 3814)},
          {1, fan(1200, 2658, "Constant", 2658)},
          {1, fan(1200, 5000, "Constant", 3814)},
          {1, fan(1200, 2658, "Constant", 2658)},
          {1, fan(1200, 5000, "Constant", 3814)},
          {1, fan(1200, 2658, "Constant", 2658)}},
         "o"
         "oooof"
         "ff"},
        {"a target within the write tolerance is ours",
         [](BridgeHarness& h) { h.setRule(0, kHoldAt5000); },
         {{1, fan(1200, 1200, "Auto", 1200)}, {5, fan(1200, 5015, "Constant", 5015)}},
         "o"
         "ooooo"},
        {"our own preset writes",
         [](BridgeHarness& h) {
             h.engine.reports = {makeReport({fan(1200, 1200, "Auto", 1200)}, {})};
             h.onQueue([&h](SMCEngineBridge&) { h.commands.applyPresetSync("Full Blast", false); });
         },
         {{5, fan(1200, 6000, "Constant", 6000)}},
         "ooooo"},
        // Our failsafe forced the fan; its rule is gone since, but we never handed the fan back.
        {"a fan we forced and did not hand back",
         [](BridgeHarness& h) {
             h.setRule(0, FanRule{.mode = "Constant", .rpm = 2000});
             h.poll(makeReport({fan(1200, 2000, "Constant", 2000)}, {makeSensor("TC_AVG", 99)}));
             h.onQueue([](SMCEngineBridge& b) { b.fanOverrides().clear(); });
         },
         {{5, fan(1200, 6000, "Constant", 6000)}},
         "ooooo"},
        // Without privileges our writes are refused: the fan's own target is nobody's doing.
        {"refused writes",
         [](BridgeHarness& h) {
             h.engine.reply = ScriptedEngineRunner::refusedReply;
             h.setRule(0, kHoldAt5000);
         },
         {{5, fan(1200, 1200, "Auto", 1200)}},
         "ooooo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BridgeHarness h;
        c.setUp(h);
        EXPECT_EQ(healthLetters(h, c.stretches), c.expected);
    }
}

TEST(FanHealth, FanlessMacIsNeverJudged) {
    BridgeHarness h;
    // Ten polls span 13.5 s, longer than the 10 s a stall needs, so a judgement would have had
    // time to appear.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(h.poll(makeReport({}, {makeSensor("TC_AVG", 50)})).at("fans").empty());
        h.clock.advance(kPollSeconds);
    }
    EXPECT_TRUE(h.poster.posted().empty());
}

// Stalled is the graver state: a forced fan that also stopped shows as stalled.
TEST(FanHealth, StalledOutranksForeign) {
    BridgeHarness h;
    // Both conditions hold from the first poll. Foreign shows at the third, 3 s in, and stalled
    // takes over at the eighth, 10.5 s in.
    EXPECT_EQ(healthLetters(h, {{9, fan(2160, 4000, "Constant", 0)}}), "oo"
                                                                       "fffff"
                                                                       "ss");
}

TEST(FanHealth, NotifiedOncePerEpisodeAndNotAgainWithinTenMinutes) {
    BridgeHarness h;
    const RawSMCFan stopped = fan(2160, 2160, "Auto", 0);
    const RawSMCFan turning = fan(2160, 2160, "Auto", 2160);

    EXPECT_EQ(healthLetters(h, {{20, stopped}}), std::string(7, 'o') + std::string(13, 's'));
    EXPECT_EQ(h.poster.posted(),
              (std::vector<RecordingPoster::Posted>{
                  {"Fan Not Spinning", "Fan 0 reads 0 RPM while it should turn at least 2,160 RPM."}}));
    h.poster.takeTitles();

    // A second episode within 10 minutes of the first notification stays quiet until they have passed.
    healthLetters(h, {{8, turning}, {8, stopped}});
    EXPECT_TRUE(h.poster.takeTitles().empty());
    h.clock.advance(600.0);
    healthLetters(h, {{1, stopped}});
    EXPECT_EQ(h.poster.takeTitles(), std::vector<std::string>{"Fan Not Spinning"});
    healthLetters(h, {{10, stopped}});
    EXPECT_TRUE(h.poster.takeTitles().empty());

    // A new episode after the spacing is told at once.
    h.clock.advance(600.0);
    healthLetters(h, {{8, turning}, {8, stopped}});
    EXPECT_EQ(h.poster.takeTitles(), std::vector<std::string>{"Fan Not Spinning"});
}

// Stall windows and cool-downs run on elapsed time: the wall clock set back a day changes nothing.
TEST(FanHealth, AWallClockSetBackWithholdsNothing) {
    BridgeHarness h;
    const RawSMCFan stopped = fan(2160, 2160, "Auto", 0);
    EXPECT_EQ(healthLetters(h, {{3, stopped}}), "ooo");
    h.clock.setSecondsSinceEpoch(h.clock.secondsSinceEpoch() - 86400.0);
    EXPECT_EQ(healthLetters(h, {{5, stopped}}), "oooos");
    EXPECT_EQ(h.poster.takeTitles(), std::vector<std::string>{"Fan Not Spinning"});
}

TEST(FanHealth, ForeignNotificationNamesWhatTheOtherProgramSet) {
    const struct {
        const char* description;
        std::function<void(BridgeHarness&)> setUp;
        std::vector<Stretch> stretches;
        std::string body;
    } cases[] = {
        {"forced while the system should control it",
         [](BridgeHarness&) {},
         {{3, fan(1200, 4000, "Constant", 4000)}},
         "Fan 0 was switched to manual control at 4,000 RPM by another program. Ventrix is not fighting it: "
         "choose a preset to take the fans back."},
        {"another target while our rule holds it",
         [](BridgeHarness& h) { h.setRule(0, kHoldAt5000); },
         {{1, fan(1200, 1200, "Auto", 1200)}, {3, fan(1200, 3000, "Constant", 3000)}},
         "Fan 0 was switched to a target of 3,000 RPM by another program. Ventrix is not fighting it: "
         "choose a preset to take the fans back."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BridgeHarness h;
        c.setUp(h);
        healthLetters(h, c.stretches);
        EXPECT_EQ(h.poster.posted(),
                  (std::vector<RecordingPoster::Posted>{{"Another Program Controls the Fans", c.body}}));
    }
}

// The setting silences both notifications; the snapshot still tells.
TEST(FanHealth, AlertsSettingSilencesNotificationsOnly) {
    BridgeHarness h;
    h.changeSettings([](VentrixSettings& s) { s.fanHealthAlertsEnabled = false; });
    EXPECT_EQ(healthLetters(h, {{9, fan(2160, 4000, "Constant", 0)}}), "oo"
                                                                       "fffff"
                                                                       "ss");
    EXPECT_TRUE(h.poster.posted().empty());
    // The snapshot carries the setting itself, even when the report lists no fans.
    EXPECT_EQ(h.poll(makeReport({}, {})).at("fan_health_alerts_enabled"), false);
}

// Our rule writes as it would anyway, and never more often because another program is there.
TEST(FanHealth, ForeignControlIsNotFought) {
    BridgeHarness h;
    healthLetters(h, {{6, fan(1200, 4000, "Constant", 4000)}});
    // Without a rule of ours the bridge stays passive: no fan writes and no engine commands such
    // as --set-all-auto.
    EXPECT_TRUE(h.takeWrites().empty());
    EXPECT_TRUE(h.engine.runs.empty());

    h.setRule(0, kHoldAt5000);
    healthLetters(h, {{1, fan(1200, 1200, "Auto", 1200)}, {4, fan(1200, 4000, "Constant", 4000)}});
    // One write for the poll at 1200 and four for those at 4000, since every one of these targets
    // differs from 5000.
    EXPECT_EQ(h.takeWrites().size(), 5u); // once per poll, as without the other program
}

TEST(FanHealth, ReclaimingReappliesTheActivePresetOrTheRulesInForce) {
    using FanWrite = ScriptedEngineRunner::FanWrite;
    const RawSMCResponse foreign = makeReport({fan(1200, 4000, "Constant", 4000)}, {});
    {
        SCOPED_TRACE("Automatic");
        BridgeHarness h;
        h.engine.reports = {foreign};
        h.commands.reclaimFans();
        h.settle();
        EXPECT_EQ(h.engine.runs, (std::vector<std::vector<std::string>>{{"--set-all-auto"}}));
    }
    {
        SCOPED_TRACE("Full Blast");
        BridgeHarness h;
        h.changeSettings([](VentrixSettings& s) { s.activePreset = "Full Blast"; });
        h.engine.reports = {foreign, makeReport({fan(1200, 6000, "Constant", 6000)}, {})};
        h.commands.reclaimFans();
        h.settle();
        EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 6000}}));
    }
    {
        SCOPED_TRACE("rules set by hand");
        BridgeHarness h;
        h.changeSettings([](VentrixSettings& s) { s.activePreset = "Custom"; });
        h.setRule(0, FanRule{.mode = "Constant", .rpm = 4500});
        h.poll(foreign);
        h.takeWrites();
        h.engine.reports = {makeReport({fan(1200, 4500, "Constant", 4500)}, {})};
        h.commands.reclaimFans();
        h.settle();
        EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 4500}}));
        EXPECT_EQ(h.onQueue([](SMCEngineBridge& b) { return b.settings().activePreset; }), "Custom");
        EXPECT_EQ(h.onQueue([](SMCEngineBridge& b) { return b.fanOverrides().at(0).rpm; }), 4500);
    }
}

} // namespace
