/*
 * Checks the metrics text, the escaping of its labels and the file it ends up in. One fixed
 * snapshot feeds both the renderer and MetricsFile. CountedEngine wraps the scripted runner and
 * tallies the calls that pass through it, and pollFinished() writes those tallies together with
 * the number of polls and the time it is given. Engine calls must therefore go through the wrapper
 * to be counted.
 */
#include "ScriptedEngineRunner.h"
#include "TempFolder.h"
#include "control/MetricsExposition.h"
#include "control/MetricsFile.h"

#include <gtest/gtest.h>

namespace {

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
    // The last number of each sensor is the one before it in Fahrenheit: 72.25 times 1.8 plus 32
    // is 162.05. Backslash, line feed and quote all occur in the texts, so the renderer has to
    // escape each of them.
    snapshot.sensors = {
        RawSMCSensor{"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "sp78", 72.25, 162.05},
        RawSMCSensor{"TB0T", "Battery\\Pack", "Battery", "battery", "sp78", 31.0, 87.8},
        RawSMCSensor{"Ts0P", "Palm\nRest", "Palm \"Rest\"", "hand", "sp78", -0.5, 31.1},
    };
    snapshot.settings.activePreset = "Quiet \"Lab\" \\ 2";
    return snapshot;
}

TEST(Metrics, ScriptedSnapshotRendersAsTheExpectedExposition) {
    // The four numbers all differ, so two swapped counters would show in the text.
    const MetricsCounters counters{42, EngineRunCounts{3, 17, 2}};
    const std::string text = renderMetrics(scriptedSnapshot(), counters, 1765900000.5);
    // Compares the whole text, so a change in order, spacing or wording needs the data file
    // changed with it.
    EXPECT_EQ(text, readText(VENTRIX_SOURCE_DIR "/tests/data/metrics/scripted-snapshot.prom"));
}

// The backslash itself must be escaped, or a backslash followed by n would read as an escaped line
// feed. A tab and the UTF-8 bytes of an accented letter pass unchanged.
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
    // Under this umask a newly created file gets no rights for group and others. If the next poll
    // kept such a file and its mode, the check for 0644 below would fail.
    metrics.pollFinished(scriptedSnapshot(), 100.0);
    ::umask(022);
    metrics.pollFinished(scriptedSnapshot(), 101.5);
    const std::string text = readText(tmp.file("ventrix.prom"));
    // The line feeds on both sides tie the match to a whole line, so a value of 20 would not pass
    // for 2.
    EXPECT_NE(text.find("\nventrix_polls_total 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nventrix_engine_failures_total 2\n"), std::string::npos);
    EXPECT_NE(text.find("\nventrix_fan_writes_total{result=\"ok\"} 1\n"), std::string::npos);
    // The refused hwSetConstant is the failed write and the accepted hwSetAuto the successful one;
    // the runSMC command adds to neither.
    EXPECT_NE(text.find("\nventrix_fan_writes_total{result=\"failed\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nventrix_last_poll_timestamp_seconds 101.5\n"), std::string::npos);
    EXPECT_EQ(modeOf(tmp.file("ventrix.prom")), 0644) << "the collector reads it as another user";
    EXPECT_FALSE(exists(tmp.file("ventrix.prom.tmp")));
}

TEST(Metrics, AnUnwritableFolderLeavesNothingBehindAndTheNextPollRecovers) {
    TempFolder tmp;
    ScriptedEngineRunner scripted;
    CountedEngine engine(scripted);
    const std::string folder = tmp.file("gone");
    MetricsFile metrics(folder + "/ventrix.prom", engine);
    metrics.pollFinished(scriptedSnapshot(), 1.0); // the folder is missing: ignored
    std::filesystem::create_directory(folder);
    metrics.pollFinished(scriptedSnapshot(), 2.0);
    // The count is 2, so the poll whose file could not be written was still counted.
    EXPECT_NE(readText(folder + "/ventrix.prom").find("\nventrix_polls_total 2\n"), std::string::npos);
}

} // namespace
