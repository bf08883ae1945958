/*
 * Drives the engine bridge with scripted sensor and fan reports and checks when the failsafe takes
 * the fans over, what it writes and what it tells the user. A test polls one report at a time,
 * then compares the returned snapshot, the fan writes the scripted engine recorded and the
 * notifications the poster recorded. The failsafe keeps its state from one poll to the next, so
 * the order of polls matters and a fresh harness is built for each case. Writes and notifications
 * pile up until they are taken, which is why setup steps drain them before the part under test.
 */
#include "BridgeHarness.h"

#include <functional>
#include <gtest/gtest.h>
#include <tuple>

namespace {

using FanWrite = ScriptedEngineRunner::FanWrite;

// The speed matches the target that heldFanAt() reports, so in ordinary polls the rule finds the
// fan where it wants it and writes nothing.
const FanRule kFixed2000{.mode = "Constant", .rpm = 2000};

RawSMCSensor cpu(double celsius) {
    return makeSensor("TC_AVG", celsius, "CPU", "CPU Core (Average)");
}

// One fan held by a fixed rule, reported where the rule puts it, so only the failsafe writes.
RawSMCResponse heldFanAt(double celsius) {
    // The limits are 1200 to 6000 RPM, so a failsafe write shows as 6000 and cannot be mistaken
    // for the rule's 2000.
    return makeReport({makeFan(0, 1200, 6000, 2000, "Constant")}, {cpu(celsius)});
}

struct FailsafeHarness : BridgeHarness {
    FailsafeHarness() { setRule(0, kFixed2000); }

    // Brings the failsafe to its engaged state with 97°C, two degrees over the 95°C limit, then
    // empties both recorders so that a test sees just what follows. A failed ASSERT here returns
    // from this helper and not from the calling test, and the recorders then stay full.
    void engage() {
        poll(heldFanAt(97.0));
        ASSERT_TRUE(onQueue([](SMCEngineBridge& b) { return b.failsafeEngaged(); }));
        takeWrites();
        poster.takeTitles();
    }
};

// Group comes before heat: a GPU at 99 loses to a CPU sensor at 80. The other groups compete only
// when no CPU sensor is present, and on a tie the earlier sensor in the report wins, so the result
// depends on report order.
TEST(ThermalFailsafe, ReferenceIsTheHottestCPUReadingElseTheHottestOfAll) {
    const struct {
        const char* description;
        std::vector<RawSMCSensor> sensors;
        std::optional<std::string> reference;
    } cases[] = {
        {"hottest of the CPU group, a hotter GPU aside",
         {makeSensor("TG0D", 99, "GPU"), makeSensor("TC0P", 70), makeSensor("TC0D", 80)},
         "TC0D"},
        {"first of equal CPU readings", {makeSensor("TC0P", 80), makeSensor("TC0D", 80)}, "TC0P"},
        {"no CPU group: hottest of all, first among equals",
         {makeSensor("TG0D", 60, "GPU"), makeSensor("TB0T", 70, "Battery"),
          makeSensor("TH0P", 70, "Storage")},
         "TB0T"},
        {"no sensors", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto reference = ThermalFailsafe::thermalReference(c.sensors);
        // Reduced to the key, so that "no reference" compares as nullopt against the table.
        EXPECT_EQ(reference ? std::optional(reference->key) : std::nullopt, c.reference);
    }
}

TEST(ThermalFailsafe, EngagesAtTheThresholdAndReleasesSixDegreesBelow) {
    const struct {
        const char* description;
        std::vector<double> references;
        // Entry i is the expected state after polling references[i], so both lists need the same
        // length.
        std::vector<bool> engaged;
    } cases[] = {
        {"just below the threshold", {94.9}, {false}},
        {"at the threshold", {95.0}, {true}},
        {"held above the release point", {95.0, 89.1, 94.9}, {true, true, true}},
        {"released at the threshold less six", {95.0, 89.0}, {true, false}},
        {"engages again after a release", {95.0, 89.0, 95.0}, {true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        FailsafeHarness h;
        for (size_t i = 0; i < c.references.size(); ++i) {
            SCOPED_TRACE(c.references[i]);
            const auto snapshot = h.poll(heldFanAt(c.references[i]));
            EXPECT_EQ(snapshot.at("failsafe_engaged"), c.engaged[i]);
            EXPECT_EQ(fanEntry(snapshot).at("mode"),
                      c.engaged[i] ? "Safety Failsafe (Max)" : "Constant (2,000 RPM)");
        }
    }
}

// Follows one full cycle: engaging at 96.4°C, then releasing at 89.0°C. Fan 0 has a rule and fan 1
// has none, which shows that engaging covers fans the user never set a rule for.
TEST(ThermalFailsafe, EngagingDrivesEveryFanToMaximumAndNotifiesAfterTheAlert) {
    FailsafeHarness h;
    // Fan 1 has no rule and already runs at its maximum.
    const auto snapshot = h.poll(makeReport(
        {makeFan(0, 1200, 6000, 2000, "Auto"), makeFan(1, 1000, 5000, 5000, "Constant")}, {cpu(96.4)}));

    // Every fan once when engaging, then the per-fan step again for the fan not yet at maximum.
    EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 6000}, {1, 5000}, {0, 6000}}));
    for (const auto& [position, maxRpm, shown] :
         {std::tuple{0, 6000, "6,000 RPM"}, std::tuple{1, 5000, "5,000 RPM"}}) {
        const JsonValue& entry = fanEntry(snapshot, position);
        EXPECT_EQ(entry.at("mode"), "Safety Failsafe (Max)");
        EXPECT_EQ(entry.at("control_detail"), std::string("Failsafe active (Max ") + shown + ")");
        // The maximum is each fan's own reported limit, 6000 and 5000 here, and not one speed
        // shared by all.
        EXPECT_EQ(entry.at("computed_target_rpm"), maxRpm);
    }
    const auto posted = h.poster.posted();
    // An ASSERT, because the lines below index into the list. Both notifications come from one
    // poll, as 96.4°C is over the alert's threshold and the failsafe's limit.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].title, "High Temperature Warning");
    // The reading is rounded to whole degrees in the text, so 96.4 shows as 96.
    EXPECT_EQ(posted[1],
              (RecordingPoster::Posted{"Thermal Safety Failsafe Active",
                                       "CPU reached 96°C (limit 95°C). Ventrix boosted fans to maximum "
                                       "speed to protect your Mac."}));

    // Released: rules apply again in the same poll; the fan without a rule keeps the speed it was given.
    const auto released = h.poll(makeReport(
        {makeFan(0, 1200, 6000, 6000, "Constant"), makeFan(1, 1000, 5000, 5000, "Constant")}, {cpu(89.0)}));
    // Fan 0 reports a target of 6000 while its rule asks for 2000, hence one write. Fan 1 has no
    // rule to return to, so nothing is written and it stays at 5000.
    EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 2000}}));
    EXPECT_EQ(fanEntry(released, 0).at("mode"), "Constant (2,000 RPM)");
    EXPECT_EQ(fanEntry(released, 1).at("control_detail"), "Manual target: 5,000 RPM");
}

// The tolerance is inclusive and works in both directions: 5950 and 6050 are each 50 off 6000 and
// are left alone, while 5949 is 51 off and is written. A fan that reads "Auto" is written even
// with a target of exactly 6000, because the target alone does not show that the fan is held
// there.
TEST(ThermalFailsafe, HoldWritesOnlyFansMoreThan50RPMOffMaximum) {
    const struct {
        const char* mode;
        std::int64_t target;
        bool written;
    } cases[] = {
        {"Constant", 5960, false}, {"Constant", 5950, false}, {"Constant", 6050, false},
        {"Constant", 5949, true},  {"Constant", 5940, true},  {"Auto", 6000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.target));
        FailsafeHarness h;
        h.engage();
        // 96°C is above the 89°C release point, so this poll holds and does not engage afresh.
        // That is why at most one write is expected, against two on the poll that engages.
        const auto snapshot = h.poll(makeReport({makeFan(0, 1200, 6000, c.target, c.mode)}, {cpu(96.0)}));
        EXPECT_EQ(h.takeWrites(), (c.written ? std::vector<FanWrite>{{0, 6000}} : std::vector<FanWrite>{}));
        // The snapshot shows the maximum as the target even when the tolerance made a write
        // unnecessary.
        EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), 6000);
        EXPECT_TRUE(h.poster.posted().empty()); // the notification is for engaging only
    }
}

// Sensors are needed before the failsafe lets go because of a setting: without any reading it
// stays engaged even when disabled. An empty fan list releases it at 100°C, since there is nothing
// left to hold.
TEST(ThermalFailsafe, WhatAnEngagedFailsafeDoesNext) {
    const struct {
        const char* description;
        std::function<void(VentrixSettings&)> change;
        RawSMCResponse report;
        bool engaged;
    } cases[] = {
        {"a report without sensors keeps it, fans still held",
         {},
         makeReport({makeFan(0, 1200, 6000, 2000, "Auto")}, {}),
         true},
        {"disabled, but no sensors: kept until a poll has sensors",
         [](VentrixSettings& s) { s.failsafeEnabled = false; },
         makeReport({makeFan(0, 1200, 6000, 2000, "Auto")}, {}), true},
        {"disabled in the settings: released however hot",
         [](VentrixSettings& s) { s.failsafeEnabled = false; }, heldFanAt(100.0), false},
        {"a report without fans releases it", {}, makeReport({}, {cpu(100.0)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        FailsafeHarness h;
        h.engage();
        // An empty std::function throws when called, so cases without a settings change are
        // skipped here.
        if (c.change)
            h.changeSettings(c.change);
        const auto snapshot = h.poll(c.report);

        EXPECT_EQ(snapshot.at("failsafe_engaged"), c.engaged);
        // Without fans the snapshot has no fan entry to look at.
        if (!c.report.fans.empty()) {
            EXPECT_EQ(fanEntry(snapshot).at("mode"),
                      c.engaged ? "Safety Failsafe (Max)" : "Constant (2,000 RPM)");
            // An engaged case reports the fan as "Auto", so the hold step writes 6000 once. The
            // released case reports the fan where its rule wants it, so it needs no write.
            EXPECT_EQ(h.takeWrites(),
                      (c.engaged ? std::vector<FanWrite>{{0, 6000}} : std::vector<FanWrite>{}));
        }
    }
}

// Uses the plain harness, which sets no rule, and a fan that reads "Auto". Even 100°C, five over
// the limit, then leaves the fans to the system, while the alert works without regard to rules.
TEST(ThermalFailsafe, WithoutRulesItNeverEngagesButTheAlertStillWarns) {
    BridgeHarness h;
    for (int poll = 0; poll < 3; ++poll) {
        const auto snapshot = h.poll(makeReport({makeFan(0, 1200, 6000, 2000, "Auto")}, {cpu(100.0)}));
        EXPECT_EQ(snapshot.at("failsafe_engaged"), false);
        h.clock.advance(300.0); // past the warning's cool-down, so each request shows
    }
    EXPECT_TRUE(h.engine.writes.empty());
    EXPECT_EQ(h.poster.takeTitles(), std::vector<std::string>(3, "High Temperature Warning"));
}

// The alert is inclusive too: 88.0 warns at a threshold of 88.0 and 87.9 does not. The last case
// warns at 61°C, far below the failsafe's 95°C, so the two limits are independent.
TEST(ThermalFailsafe, TheAlertFollowsItsOwnSwitchAndThreshold) {
    const struct {
        bool enabled;
        double threshold;
        double reference;
        bool warned;
    } cases[] = {{true, 88.0, 88.0, true},
                 {true, 88.0, 87.9, false},
                 {false, 88.0, 100.0, false},
                 {true, 60.0, 61.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        BridgeHarness h;
        h.changeSettings([&](VentrixSettings& s) {
            s.thermalAlertsEnabled = c.enabled;
            s.thermalAlertTempC = c.threshold;
        });
        // No fans are reported, so the failsafe has nothing to hold and the count below is the
        // alert's alone.
        h.poll(makeReport({}, {cpu(c.reference)}));
        EXPECT_EQ(h.poster.posted().size(), c.warned ? 1u : 0u);
    }
}

TEST(ThermalFailsafe, ReferenceIsTheUnsmoothedReadingOfAnyGroupWhenNoCPUSensorExists) {
    FailsafeHarness h;
    h.changeSettings([](VentrixSettings& s) { s.smoothingAlpha = 0.1; });
    const auto fan = makeFan(0, 1200, 6000, 2000, "Constant");
    // This first poll gives the smoothing a starting value of 50. On the next one a smoothed
    // reading would be 0.9 × 50 + 0.1 × 96 = 54.6, below both the alert and the failsafe limit, so
    // the checks below would fail if the smoothed value were used.
    h.poll(makeReport({fan},
                      {makeSensor("TG0D", 50.0, "GPU", "GPU Diode"), makeSensor("TB0T", 30.0, "Battery")}));
    EXPECT_TRUE(h.poster.posted().empty());

    // Smoothed, the GPU would read 54.6.
    const auto snapshot = h.poll(makeReport(
        {fan}, {makeSensor("TG0D", 96.0, "GPU", "GPU Diode"), makeSensor("TB0T", 30.0, "Battery")}));
    EXPECT_EQ(snapshot.at("failsafe_engaged"), true);
    ASSERT_FALSE(h.poster.posted().empty());
    EXPECT_EQ(h.poster.posted()[0],
              (RecordingPoster::Posted{"High Temperature Warning",
                                       "GPU Diode reached 96°C (alert threshold 88°C)."}));
}

// A zero limit is one that did not read. The failsafe writes the highest maximum the fan ever
// read; with none, or when that write is refused, the fan goes back to the system, which ramps a
// hot fan, and the notification says so.
TEST(ThermalFailsafe, AFanWhoseMaximumDoesNotReadGetsTheHighestKnownOrTheSystem) {
    // Fan 1 reports a maximum of 0 while fan 0 still reads 6000, so one fan can be boosted in
    // every case and the notification has to describe a mixed outcome.
    const auto unreadMax = [](double celsius) {
        return makeReport({makeFan(0, 1200, 6000, 2000, "Constant"), makeFan(1, 1000, 0, 1200, "Constant")},
                          {cpu(celsius)});
    };
    const std::string boosted =
        "CPU reached 100°C (limit 95°C). Ventrix boosted fans to maximum speed to protect "
        "your Mac.";
    const std::string partly = "CPU reached 100°C (limit 95°C). Ventrix boosted the fans it could to maximum "
                               "speed and returned the others to system control to protect your Mac.";
    const struct {
        const char* description;
        bool maximumReadBefore;
        bool refused;
        // A write without a speed hands the fan back to the system.
        std::vector<FanWrite> fan1Writes;
        const char* detail;
        std::string notification;
    } cases[] = {
        {"read before", true, false, {{1, 5000}}, "Failsafe active (Max 5,000 RPM)", boosted},
        {"read before, but refused now",
         true,
         true,
         {{1, 5000}, {1, std::nullopt}},
         "Failsafe active: the maximum was refused, so the system drives this fan",
         partly},
        {"never read",
         false,
         false,
         {{1, std::nullopt}},
         "Failsafe active: maximum unknown, so the system drives this fan",
         partly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        FailsafeHarness h;
        // A cool poll in which fan 1 reads 5000 teaches the bridge its maximum without engaging
        // anything. Its writes are dropped so that only those of the hot poll are counted.
        if (c.maximumReadBefore) {
            h.poll(makeReport(
                {makeFan(0, 1200, 6000, 2000, "Constant"), makeFan(1, 1000, 5000, 1200, "Constant")},
                {cpu(50)}));
            h.takeWrites();
        }
        if (c.refused)
            h.engine.reply = [](const FanWrite& write) {
                // Only a speed for fan 1 is refused. Handing the fan back must succeed, since that
                // is the fallback this case expects after the refusal.
                return write.fanIndex == 1 && write.rpm ? ScriptedEngineRunner::refusedReply(write)
                                                        : ScriptedEngineRunner::successReply(write);
            };
        const auto snapshot = h.poll(unreadMax(100.0));
        std::vector<FanWrite> fan1Writes;
        for (const FanWrite& write : h.takeWrites())
            if (write.fanIndex == 1)
                fan1Writes.push_back(write);
        // Once as the failsafe engages, once as it holds the fan this poll.
        std::vector<FanWrite> twice = c.fan1Writes;
        // For the refused case this gives 5000, release, 5000, release: the second pass tries the
        // known maximum again.
        twice.insert(twice.end(), c.fan1Writes.begin(), c.fan1Writes.end());
        EXPECT_EQ(fan1Writes, twice);
        EXPECT_EQ(fanEntry(snapshot, 1).at("control_detail"), c.detail);
        // The first notification is the temperature alert, the second the failsafe's.
        ASSERT_EQ(h.poster.posted().size(), 2u);
        EXPECT_EQ(h.poster.posted()[1].body, c.notification);
    }
}

// The failsafe watches whenever it might be needed: a preset other than "Automatic" (one applied
// before the fans were there has no rules yet), or a fan we forced that is still forced, whatever
// its rule says now.
TEST(ThermalFailsafe, WatchesAPresetWithoutRulesAndAFanWeLeftForced) {
    {
        BridgeHarness h;
        h.changeSettings([](VentrixSettings& s) { s.activePreset = "Full Blast"; });
        h.poll(makeReport({makeFan(0, 1200, 6000, 2000, "Auto")}, {cpu(100.0)}));
        EXPECT_TRUE(h.onQueue([](SMCEngineBridge& b) { return b.failsafeEngaged(); }));
    }
    {
        BridgeHarness h;
        // The scripted engine reports the fan as still "Constant" at 2000, so the bridge does not
        // see a release after the preset change.
        h.engine.reports = {heldFanAt(50.0)};
        h.commands.setFan(*SetFanRequest::fromPayload(
            JsonValue::parse(R"({"index": 0, "mode": "Constant", "rpm": 2000})")));
        h.settle();
        // Back to "Automatic", but the release did not take: the fan still reads forced.
        h.commands.applyPreset("Automatic", false);
        h.settle();
        // With no override left, a rule cannot be what makes the failsafe engage below; the forced
        // fan has to be.
        EXPECT_TRUE(h.bridge.fanOverrides().empty());
        h.poll(heldFanAt(100.0));
        EXPECT_TRUE(h.onQueue([](SMCEngineBridge& b) { return b.failsafeEngaged(); }));
        // Once the fan reads released, it no longer counts.
        BridgeHarness released;
        // This bridge has sent no fan command, so a fan that merely reads "Constant" does not make
        // the failsafe watch, even at 100°C.
        released.poll(makeReport({makeFan(0, 1200, 6000, 2000, "Constant")}, {cpu(100.0)}));
        EXPECT_FALSE(released.onQueue([](SMCEngineBridge& b) { return b.failsafeEngaged(); }));
    }
}

} // namespace
