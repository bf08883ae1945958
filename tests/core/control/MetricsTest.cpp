/*
 * Checks how a state snapshot becomes metrics text and how that text reaches a file. renderMetrics
 * is tested as a plain function of snapshot, counters and time; CountedEngine wraps an engine and
 * tallies its calls, and MetricsFile joins those tallies to the snapshot given to pollFinished.
 * Writing goes on apart from the caller, so a test calls flush before it looks at the file or at
 * captured output. removeFile comes last, as a later poll writes nothing.
 */
#include "BridgeHarness.h"
#include "ScriptedEngineRunner.h"
#include "TempFolder.h"
#include "control/MetricsExposition.h"
#include "control/MetricsFile.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::chrono::seconds kPatience{30};

std::set<std::string> folderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Two fans, one forced by another program; sensor and preset names that need escaping; a failsafe in force.
StateSnapshot scriptedSnapshot() {
    StateSnapshot snapshot;
    snapshot.smcConnected = true;
    snapshot.isRoot = false;
    snapshot.failsafeEngaged = true;
    snapshot.fanCount = 2;
    snapshot.fans = {
        SnapshotFan{RawSMCFan{0, "Left Side", 2160, 2160, 5616, 2160, "Auto"}, 2160, "Auto", ""},
        SnapshotFan{RawSMCFan{1, "Right \"Exhaust\"", 5100, 1996, 5186, 5186, "Constant"}, 5186, "Constant",
                    ""},
    };
    snapshot.fans[1].health = FanHealth::foreign;
    snapshot.sensors = {
        RawSMCSensor{"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "sp78", 72.25, 162.05},
        RawSMCSensor{"TB0T", "Battery\\Pack", "Battery", "battery", "sp78", 31.0, 87.8},
        RawSMCSensor{"Ts0P", "Palm\nRest", "Palm \"Rest\"", "hand", "sp78", -0.5, 31.1},
    };
    snapshot.settings.activePreset = "Quiet \"Lab\" \\ 2";
    return snapshot;
}

TEST(Metrics, ScriptedSnapshotRendersAsTheExpectedExposition) {
    // The counts 42, 3, 17 and 2 all differ, so two of them exchanged would show. The comparison
    // is exact, so a change to the wording, order or spacing of the output has to be made in the
    // data file as well.
    const MetricsCounters counters{42, EngineRunCounts{3, 17, 2}};
    const std::string text = renderMetrics(scriptedSnapshot(), counters, 1765900000.5);
    EXPECT_EQ(text, readText(VENTRIX_SOURCE_DIR "/tests/data/metrics/scripted-snapshot.prom"));
}

// The privileged engine writes nothing on a Mac whose driver takes no fan writes.
TEST(Metrics, FanWritesArePermittedOnlyToAPrivilegedEngineTheDriverTakesWritesFrom) {
    const struct {
        bool isRoot;
        std::optional<std::string> refused;
        const char* sample;
    } cases[] = {
        {true, std::nullopt, "\nventrix_fan_writes_permitted 1\n"},
        {true, "the kernel's macsmc_hwmon driver allows fan control only with fan_control=1",
         "\nventrix_fan_writes_permitted 0\n"},
        {false, std::nullopt, "\nventrix_fan_writes_permitted 0\n"},
    };
    for (const auto& c : cases) {
        StateSnapshot snapshot = scriptedSnapshot();
        snapshot.isRoot = c.isRoot;
        snapshot.fanWritesRefused = c.refused;
        const std::string text = renderMetrics(snapshot, MetricsCounters{}, 1765900000.5);
        EXPECT_NE(text.find(c.sample), std::string::npos) << c.isRoot << " " << c.refused.value_or("");
    }
}

TEST(Metrics, LabelValuesEscapeBackslashQuoteAndLineFeedOnly) {
    struct Case {
        const char* raw;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"}, // a backslash and an n, not a line feed
        {"tab\tand \xc3\xa9", "tab\tand \xc3\xa9"},
        {"", ""},
    };
    // The order of replacement matters: were line feeds escaped before backslashes are doubled,
    // the backslash just added would be doubled as well. The tab and the two-byte é pass through
    // as they are.
    for (const Case& c : cases)
        EXPECT_EQ(escapeLabelValue(c.raw), c.escaped) << c.raw;
}

TEST(Metrics, FileIsReplacedWholeAfterEachPollWithTheRunningCounts) {
    TempFolder tmp;
    ScriptedEngineRunner scripted;
    scripted.reply = ScriptedEngineRunner::refusedReply;
    CountedEngine engine(scripted);
    MetricsFile metrics(tmp.file("ventrix.prom"), engine);

    // A missing report counts as a failure, so does a run without output; a refused write too.
    engine.readRawSMC();
    engine.hwSetConstant(0, 3000);
    scripted.reply = ScriptedEngineRunner::successReply;
    engine.hwSetAuto(1);
    scripted.runOutput = std::nullopt;
    engine.runSMC({"--set-all-auto"});

    ::umask(077);
    // umask belongs to the whole process, so the writer works under 077 as well. The flush has to
    // come before the mask is put back, or the write might happen under the later value.
    metrics.pollFinished(scriptedSnapshot(), 100.0);
    ASSERT_TRUE(metrics.flush(kPatience));
    ::umask(022);
    metrics.pollFinished(scriptedSnapshot(), 101.5);
    ASSERT_TRUE(metrics.flush(kPatience));
    const std::string text = readText(tmp.file("ventrix.prom"));
    EXPECT_NE(text.find("\nventrix_polls_total 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nventrix_engine_failures_total 2\n"), std::string::npos);
    EXPECT_NE(text.find("\nventrix_fan_writes_total{result=\"ok\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nventrix_fan_writes_total{result=\"failed\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nventrix_last_poll_timestamp_seconds 101.5\n"), std::string::npos);
    EXPECT_EQ(modeOf(tmp.file("ventrix.prom")), 0644) << "the collector reads it as another user";
    EXPECT_EQ(folderEntries(tmp.path()), std::set<std::string>{"ventrix.prom"});

    ASSERT_TRUE(metrics.removeFile(kPatience));
    EXPECT_FALSE(exists(tmp.file("ventrix.prom"))) << "no figures of a stopped program";
    metrics.pollFinished(scriptedSnapshot(), 103.0);
    // The result is not asserted: the call only gives a wrongly queued write 100 ms to show
    // itself.
    metrics.flush(std::chrono::milliseconds(100));
    EXPECT_FALSE(exists(tmp.file("ventrix.prom"))) << "nothing written after the removal";
}

TEST(Metrics, AnUnwritableFolderIsSaidOnceAndTheNextPollRecovers) {
    TempFolder tmp;
    ScriptedEngineRunner scripted;
    CountedEngine engine(scripted);
    const std::string folder = tmp.file("gone");
    MetricsFile metrics(folder + "/ventrix.prom", engine);
    testing::internal::CaptureStderr();
    for (double poll : {1.0, 2.0, 3.0}) { // the folder is missing
        metrics.pollFinished(scriptedSnapshot(), poll);
        // flush tells that the writer has finished, not that it succeeded, so it returns true
        // after a failed write as well. Called after each poll, it also gives each one its own
        // attempt, as figures still waiting could give way to newer ones.
        ASSERT_TRUE(metrics.flush(kPatience));
    }
    std::filesystem::create_directory(folder);
    metrics.pollFinished(scriptedSnapshot(), 4.0);
    ASSERT_TRUE(metrics.flush(kPatience));
    metrics.pollFinished(scriptedSnapshot(), 5.0);
    ASSERT_TRUE(metrics.flush(kPatience));
    // Three failures give one message and the first success another; the fifth poll, a second
    // success, adds nothing. The count in the file still ends at 5, as polls whose write failed
    // are counted too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ventrix: cannot write metrics to " + folder +
                  "/ventrix.prom: No such file or directory; trying again after each poll\n"
                  "ventrix: writing metrics to " +
                  folder + "/ventrix.prom again\n");
    EXPECT_NE(readText(folder + "/ventrix.prom").find("\nventrix_polls_total 5\n"), std::string::npos);
    EXPECT_EQ(folderEntries(folder), std::set<std::string>{"ventrix.prom"});
}

// A quit removes the figures we wrote, never a file of that name we could not replace.
TEST(Metrics, TheQuitLeavesAFileItNeverWrote) {
    TempFolder tmp;
    writeText(tmp.file("ventrix.prom"), "someone else's\n");
    ScriptedEngineRunner scripted;
    CountedEngine engine(scripted);
    // The third argument takes the place of the real file write. It reports failure each time, so
    // no figures of ours ever reach that name and removeFile must leave the file there, though it
    // still returns true.
    MetricsFile metrics(tmp.file("ventrix.prom"), engine, [](const std::string&, const std::string&, std::string& error) {
        error = "Permission denied";
        return false;
    });
    testing::internal::CaptureStderr();
    metrics.pollFinished(scriptedSnapshot(), 1.0);
    ASSERT_TRUE(metrics.flush(kPatience));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(metrics.removeFile(kPatience));
    EXPECT_EQ(readText(tmp.file("ventrix.prom")), "someone else's\n");
}

// Whoever may write the folder may have put anything at the names the writer uses, the name of
// an earlier version's temporary among them. Nothing there is opened, followed or written
// through; the file itself is replaced as a directory entry.
TEST(Metrics, NothingPlacedInTheFolderIsOpenedOrWrittenThrough) {
    const std::vector<std::string> names = {"ventrix.prom", "ventrix.prom.tmp", "ventrix.prom.tmp-XXXXXX"};
    const struct {
        const char* what;
        std::function<void(const std::string& at, const std::string& victim)> place;
    } kinds[] = {
        {"FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
        {"hard link", [](const std::string& at,
                         const std::string& victim) { ASSERT_EQ(::link(victim.c_str(), at.c_str()), 0); }},
        {"symlink", [](const std::string& at,
                       const std::string& victim) { ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0); }},
    };
    for (const auto& kind : kinds)
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(kind.what) + " at " + name);
            TempFolder tmp;
            const std::string folder = tmp.file("textfile");
            std::filesystem::create_directory(folder);
            const std::string victim = tmp.file("victim");
            writeText(victim, "not yours");
            ::chmod(victim.c_str(), 0600);
            // Opening a FIFO for writing blocks until a reader comes, so a writer that opened it
            // would hang and the flush below would run out of time. The links lead to the victim,
            // whose text or 0600 mode would change if it were written or chmodded through them.
            kind.place(folder + "/" + name, victim);

            ScriptedEngineRunner scripted;
            CountedEngine engine(scripted);
            MetricsFile metrics(folder + "/ventrix.prom", engine);
            metrics.pollFinished(scriptedSnapshot(), 1.0);
            ASSERT_TRUE(metrics.flush(kPatience)) << "a write waits for nothing in the folder";

            struct stat info {};
            // lstat looks at the entry itself; stat would follow a symlink and find the victim,
            // which is a regular file too. A surviving hard link would give a link count of 2, the
            // victim's own name being the other.
            ASSERT_EQ(::lstat((folder + "/ventrix.prom").c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_nlink, 1u);
            EXPECT_NE(readText(folder + "/ventrix.prom").find("ventrix_polls_total 1"), std::string::npos);
            EXPECT_EQ(readText(victim), "not yours");
            EXPECT_EQ(modeOf(victim), 0600);
        }
}

// A write that never ends (a hung network folder, say) holds neither the polls, nor the
// failsafe, nor the hand-back, and the file lets go of it without waiting.
TEST(Metrics, AStuckWriteHoldsNeitherPollsNorFailsafeNorHandBack) {
    TempFolder tmp;
    // The stuck writer may outlive both metrics and this function, so the callback holds its
    // counter by shared_ptr and the gate as a copyable shared_future. References to locals could
    // dangle once the test returns.
    auto gate = std::make_shared<std::promise<void>>();
    auto writes = std::make_shared<std::atomic<int>>(0);
    ScriptedEngineRunner counted;
    CountedEngine countedEngine(counted);
    auto metrics = std::make_unique<MetricsFile>(
        tmp.file("ventrix.prom"), countedEngine,
        [opened = gate->get_future().share(), writes](const std::string&, const std::string&, std::string&) {
            ++*writes;
            opened.wait();
            return true;
        });
    {
        BridgeHarness h(*metrics);
        h.setRule(0, FanRule{.mode = "Constant", .rpm = 2000});
        // The rule asks for 2000 RPM, so the write of 6000, the fan's maximum, can come only from
        // the failsafe that 99 °C sets off.
        h.engine.reports = {makeReport({makeFan(0, 1200, 6000, 1200)}, {makeSensor("TC_AVG", 99.0)})};
        std::promise<void> polled;
        for (int poll = 0; poll < 5; ++poll)
            h.bridge.pollAsync();
        // Queued behind the five polls, this marker runs once they are done; a poll held up by the
        // writer would keep it from running in time.
        h.bridge.queue().async([&] { polled.set_value(); });
        ASSERT_EQ(polled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson()).at("failsafe_engaged").get<bool>());
        EXPECT_EQ(h.engine.writes.back(), (ScriptedEngineRunner::FanWrite{0, 6000}));

        std::promise<bool> handedBack;
        h.bridge.restoreAllFansAndFinish([&](bool released) { handedBack.set_value(released); });
        auto result = handedBack.get_future();
        // The answer to the hand-back arrives through the main thread's queue, which the test has
        // to drain itself between waits. 300 turns of 100 ms bound this to about 30 seconds, and
        // the check after the loop keeps get() from blocking for ever.
        for (int turn = 0;
             turn < 300 && result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
             ++turn)
            h.mainThread.drain();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_TRUE(result.get());
        EXPECT_EQ(*writes, 1) << "the one write under way; the newer figures wait for it, not the polls";
        // The writer is still at the gate, so flush gives up after 50 ms and returns false.
        EXPECT_FALSE(metrics->flush(std::chrono::milliseconds(50)));
    }
    metrics.reset(); // returns although the writer is still stuck
    // Opened only after reset has returned, so that the return cannot be due to a finished write.
    // The harness, which was given *metrics, is already gone by then, as the inner scope ends
    // first.
    gate->set_value();
}

} // namespace
