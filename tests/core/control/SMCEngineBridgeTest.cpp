/*
 * Runs the bridge's poll cycle against a scripted engine, with work on the bridge's queue and
 * results handed to a main thread that the tests drain by hand. The first tests check what a poll
 * does to sensor settings, history and failsafe state. The later ones check order and load: events
 * before completions, few polls behind a slow engine or a stuck main thread, and a final release
 * that drops the work still queued. Since two threads take part, tests wait for the queue or for a
 * held read before they look at counters.
 */
#include "BridgeHarness.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A configured key survives as long as the report contains it. Otherwise the choice falls to
// TC_AVG, then to the first CPU sensor, then to the first sensor of any group; an empty report
// leaves even an unknown key alone. For example, TX99 becomes TC1C when the list has a battery, a
// GPU and TC1C but no TC_AVG.
TEST(PollCycle, KeepsTheConfiguredSensorsValid) {
    const std::vector<RawSMCSensor> mac = {makeSensor("TB0T", 30, "Battery"), makeSensor("TC0P", 48),
                                           makeSensor("TC_AVG", 52)};
    const std::vector<RawSMCSensor> noPreferred = {makeSensor("TB0T", 30, "Battery"),
                                                   makeSensor("TG0D", 40, "GPU"), makeSensor("TC1C", 50)};
    const std::vector<RawSMCSensor> noCPU = {makeSensor("TB0T", 30, "Battery"),
                                             makeSensor("TG0D", 40, "GPU")};
    const struct {
        const char* description;
        std::string topbar, control;
        std::vector<RawSMCSensor> sensors;
        std::string expectedTopbar, expectedControl;
        bool saved;
    } cases[] = {
        {"empty keys become the CPU average", "", "", mac, "TC_AVG", "TC_AVG", true},
        {"reported keys stay, even a battery", "TB0T", "TC0P", mac, "TB0T", "TC0P", false},
        {"each key on its own", "TX99", "TC0P", mac, "TC_AVG", "TC0P", true},
        {"no preferred key: the first CPU sensor", "TX99", "", noPreferred, "TC1C", "TC1C", true},
        {"no CPU sensor: the first sensor", "TX99", "TX98", noCPU, "TB0T", "TB0T", true},
        {"no sensors: nothing changes", "TX99", "", {}, "TX99", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BridgeHarness h;
        h.changeSettings([&](VentrixSettings& s) {
            s.topbarSensor = c.topbar;
            s.controlSensor = c.control;
        });
        // Cleared after the set-up, so that a file found after the poll can only come from the
        // poll itself.
        std::filesystem::remove(h.folder.settingsFilePath());
        const auto snapshot = h.poll(makeReport({}, c.sensors));

        EXPECT_EQ(snapshot.at("topbar_sensor"), c.expectedTopbar);
        EXPECT_EQ(snapshot.at("control_sensor"), c.expectedControl);
        EXPECT_EQ(h.bridge.publishedSettings()->settings.topbarSensor, c.expectedTopbar);
        // Must stop the case on a mismatch, as the next lines read the file.
        ASSERT_EQ(exists(h.folder.settingsFilePath()), c.saved);
        if (c.saved) {
            const auto saved = SettingsStore::decode(readText(h.folder.settingsFilePath()));
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->topbarSensor, c.expectedTopbar);
            EXPECT_EQ(saved->controlSensor, c.expectedControl);
        }
    }
}

// A failed read must not be taken for a Mac without fans or sensors. The snapshot shows empty
// lists, but the chosen sensors, the engaged failsafe and the single history sample stay, and
// nothing is saved or written to a fan.
TEST(PollCycle, EngineMissingChangesNothingButTheReport) {
    BridgeHarness h;
    h.changeSettings([](VentrixSettings& s) {
        s.topbarSensor = "TC0P";
        s.controlSensor = "TC0D";
    });
    h.setRule(0, FanRule{.mode = "Constant", .rpm = 2000});
    // Both sensors at 97°C engage the failsafe, which the next check confirms; without it the
    // later check that the failsafe stays engaged would prove nothing.
    h.poll(makeReport({makeFan(0, 1200, 6000, 2000, "Constant")},
                      {makeSensor("TC0P", 97), makeSensor("TC0D", 97)}));
    ASSERT_TRUE(h.onQueue([](SMCEngineBridge& b) { return b.failsafeEngaged(); }));
    // Empties the record of writes made by the rule and the failsafe, so the final check sees only
    // those of the poll without an engine.
    h.takeWrites();
    std::filesystem::remove(h.folder.settingsFilePath());

    h.engine.reports.clear(); // the runner's unavailable report
    const auto snapshot = h.onQueue([](SMCEngineBridge& b) { return JsonValue::parse(b.pollNowSync().toCompactJson()); });

    EXPECT_EQ(snapshot.at("smc_connected"), false);
    EXPECT_EQ(snapshot.at("smc_status_code"), -1);
    EXPECT_EQ(snapshot.at("hw_model"), "Mac");
    EXPECT_EQ(snapshot.at("fan_count"), 0);
    EXPECT_EQ(snapshot.at("is_fanless"), true);
    EXPECT_EQ(snapshot.at("fans"), JsonValue::array());
    EXPECT_EQ(snapshot.at("sensors"), JsonValue::array());
    EXPECT_EQ(snapshot.at("history").size(), 1u);
    EXPECT_EQ(snapshot.at("failsafe_engaged"), true);
    EXPECT_EQ(snapshot.at("topbar_sensor"), "TC0P");
    EXPECT_EQ(snapshot.at("control_sensor"), "TC0D");
    EXPECT_FALSE(exists(h.folder.settingsFilePath()));
    EXPECT_TRUE(h.engine.writes.empty());
    EXPECT_EQ(h.onQueue([](SMCEngineBridge& b) { return b.history().size(); }), 1u);
}

// Each poll posts its event and then its own completion, so a completion can rely on the observers
// having seen that state. The order must also hold between polls: both posts of the first come
// before the event of the second.
TEST(PollCycle, EventsThenCompletionsInTheOrderOfThePolls) {
    BridgeHarness h;
    RawSMCResponse first = makeReport({}, {makeSensor("TC_AVG", 50)});
    first.hwModel = "first";
    RawSMCResponse second = first;
    second.hwModel = "second";
    // Two reports serve three polls; the last one is given again, which is why the third event
    // also says "second".
    h.engine.reports = {first, second};

    std::vector<std::string> log;
    h.bridge.addStateObserver(
        [&](const SMCEngineBridge::Snapshot& s) { log.push_back("event " + s.hwModel); });
    auto completion = [&](const SMCEngineBridge::Snapshot& s) { log.push_back("completion " + s.hwModel); };
    h.bridge.pollAsync(completion);
    h.bridge.pollAsync(completion);
    h.bridge.pollAsync(); // no completion, still an event
    h.waitForQueue();
    EXPECT_TRUE(log.empty()); // nothing reaches the main thread before it runs
    h.mainThread.drain();

    EXPECT_EQ(log, (std::vector<std::string>{"event first", "completion first", "event second",
                                             "completion second", "event second"}));
    EXPECT_EQ(h.engine.reads, 3);
    EXPECT_EQ(JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson()).at("history").size(), 3u);
}

// Holds the engine in its first report read until released, like a slow or hung engine.
struct HeldEngine {
    explicit HeldEngine(ScriptedEngineRunner& engine) {
        // The callback keeps a pointer to this object, so it must stay in place while the engine
        // may still read. The tests wait for the queue or for the quit before it goes out of
        // scope.
        engine.whileReading = [this] {
            // The exchange lets just the first read through to the wait. A later read must skip
            // it, since setting the same promise twice throws.
            if (held.exchange(false)) {
                inRun.set_value();
                proceed.get_future().wait();
            }
        };
    }
    std::atomic<bool> held{true};
    // Tells the test that the read has begun, so whatever it queues from then on is certain to
    // stand behind it.
    std::promise<void> inRun;
    // Set by the test to let the held read go on; forgetting it would block the queue for good.
    std::promise<void> proceed;
};

TEST(PollCycle, TimerTicksBehindASlowEngineQueueAtMostOnePoll) {
    BridgeHarness h;
    HeldEngine slow(h.engine);
    h.bridge.pollAsyncCoalesced();
    // Without this wait the first poll might not have started, and the five ticks could merge into
    // it and give one read instead of two.
    slow.inRun.get_future().wait();
    for (int tick = 0; tick < 5; ++tick)
        h.bridge.pollAsyncCoalesced();
    slow.proceed.set_value();
    h.waitForQueue();
    EXPECT_EQ(h.engine.reads, 2);

    // Once the waiting poll has started, the next tick queues another.
    h.bridge.pollAsyncCoalesced();
    h.waitForQueue();
    EXPECT_EQ(h.engine.reads, 3);
}

// Timed on the queue, the polls still wait for a main thread that has not taken the last state,
// as a main-loop timer would: a stuck window gets no pile of states behind it.
TEST(PollCycle, TimedPollsWaitForTheMainThreadToTakeTheLastState) {
    BridgeHarness h;
    int delivered = 0;
    h.bridge.addStateObserver([&](const SMCEngineBridge::Snapshot&) { ++delivered; });
    // The count is read on the queue, where the reads happen, so the two threads do not race for
    // it.
    const auto reads = [&] { return h.onQueue([&](SMCEngineBridge&) { return h.engine.reads; }); };
    const auto readsReach = [&](int count) {
        // Gives up after about ten seconds, so a poll that never comes fails the test instead of
        // hanging it.
        for (int wait = 0; wait < 1000 && reads() < count; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return reads() >= count;
    };
    h.bridge.startPolling(std::chrono::milliseconds(5));
    ASSERT_TRUE(readsReach(1));
    // Some twenty ticks come due meanwhile; none polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reads(), 1);
    h.mainThread.drain();
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(readsReach(2));
    // Stopping, waiting and draining in this order delivers any event still under way while the
    // counter captured by the observer is alive.
    h.bridge.stopPolling();
    h.waitForQueue();
    h.mainThread.drain();
}

// The quit has to hear of a release the engine does not confirm, when a fan we forced may
// still be forced; a process that forced nothing owes no release.
TEST(PollCycle, QuitReleaseRunsRightAfterTheRunInProgressAndEndsTheWork) {
    // In the last case a preset was applied but the engine refused its writes, so no fan was
    // forced and the quit counts as confirmed although the release fails.
    const struct {
        const char* description;
        bool forceFirst;
        bool writesRefused;
        bool owed;
    } cases[] = {
        {"a fan forced before", true, false, true},
        {"nothing forced", false, false, false},
        {"every write refused", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const bool forcedBefore = c.owed;
        BridgeHarness h;
        // The fan as Full Blast leaves it, so the poll in progress has nothing to write.
        h.engine.reports = {makeReport({makeFan(0, 1200, 6000, 6000, "Constant")}, {})};
        if (c.writesRefused)
            h.engine.reply = ScriptedEngineRunner::refusedReply;
        if (c.forceFirst)
            h.onQueue([&h](SMCEngineBridge&) { h.commands.applyPresetSync("Full Blast", false); });
        const int readsBefore = h.engine.reads;
        h.takeWrites();
        HeldEngine hung(h.engine);
        // The first poll is held inside its read. The second poll and the preset queue up behind
        // it, and the quit must overtake and drop them both.
        h.bridge.pollAsync();
        hung.inRun.get_future().wait();
        h.bridge.pollAsync();
        h.commands.applyPreset("Full Blast", false);
        h.engine.releaseSucceeds = false;
        bool quit = false;
        // Starts as the opposite of the expected answer, so the check below passes only if the
        // completion really sets it.
        bool handedBack = forcedBefore;
        h.bridge.restoreAllFansAndFinish([&](bool confirmed) {
            handedBack = confirmed;
            quit = true;
        });
        // Asked for after the quit has begun, this preset must not reach a fan either, or it would
        // force it again after the release.
        h.commands.applyPreset("Full Blast", false);
        hung.proceed.set_value();
        // The completion is the last thing the queue does; it reaches the main thread by a post.
        while (!quit) {
            h.mainThread.drain();
            std::this_thread::yield();
        }
        // The release is tried once in every case, even with nothing forced; only the answer
        // passed to the completion differs.
        EXPECT_EQ(h.engine.releases, 1);
        EXPECT_EQ(handedBack, !forcedBefore);
        // One more read than before: the held poll finished, the one queued behind it never ran.
        EXPECT_EQ(h.engine.reads, readsBefore + 1);
        EXPECT_TRUE(h.engine.writes.empty());
    }
}

} // namespace
