// ventrix-simulator on machine files: what it may rewrite, its load option, its command line,
// and a Mac that carries on from its file.
#include "EngineProcess.h"
#include "SimulatedMacFixture.h"
#include "VentrixProcess.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// A line feed at the very end adds no line, so "a\n" and "a" give the same result; callers that
// care must compare the ending themselves.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Temperature keys, fans' actual speeds and the targets of fans under system control (every fan of a
// shipped profile is); their key and type columns stay as they were.
bool isModelledLine(const std::string& line) {
    return line.size() > 14 && line.starts_with("key ") &&
           (line[4] == 'T' ||
            (line[4] == 'F' && (line.compare(6, 2, "Ac") == 0 || line.compare(6, 2, "Tg") == 0)));
}

// Every line the simulator does not own is kept byte for byte; some of its own lines moved.
void expectOnlyModelledLinesChanged(const std::string& before, const std::string& after) {
    // The ASSERT on the line counts keeps the loop inside both vectors, but it leaves only this
    // helper; the calling test goes on.
    const std::vector<std::string> old = linesOf(before);
    const std::vector<std::string> now = linesOf(after);
    ASSERT_EQ(old.size(), now.size());
    int moved = 0;
    for (size_t i = 0; i < old.size(); ++i) {
        if (isModelledLine(old[i])) {
            EXPECT_EQ(now[i].substr(0, 14), old[i].substr(0, 14));
            // Only the total has to be above zero, since a single reading may come out of a step
            // unchanged.
            moved += now[i] != old[i];
        } else {
            EXPECT_EQ(now[i], old[i]);
        }
    }
    EXPECT_GT(moved, 0);
    // linesOf() hides a missing last line feed, so it is compared separately.
    EXPECT_EQ(after.ends_with("\n"), before.ends_with("\n"));
}

TEST(MachineFile, StepRewritesOnlyTemperaturesSpeedsAndSystemTargets) {
    for (const char* profile :
         {"intel-macbook-pro", "intel-imac", "apple-silicon-macbook-pro", "apple-silicon-macbook-air"}) {
        SCOPED_TRACE(profile);
        SimulatedMacFixture mac(profile);
        const std::string before = mac.text();
        mac.step(30, 80);
        expectOnlyModelledLinesChanged(before, mac.text());
    }

    // A hand-written file: upper-case hex, a temperature key of a type no number is written
    // in, options, and no line feed at the end.
    TempFolder folder;
    const std::string path = folder.file("hand.smc");
    const std::string hand = "# by hand\n"
                             "model Mac\n"
                             "option confirm-after 2\n"
                             "key FNum ui8  01\n"
                             "key F0Ac fpe2 3E80\n"
                             "key F0Mn fpe2 1F40\n"
                             "key F0Mx fpe2 5DC0\n"
                             "key TC0C sp78 3000\n"
                             "key TZ0Z hex_ 01\n"
                             "key PSTR sp96 1a40";
    writeText(path, hand);
    ASSERT_EQ(runSimulator({"step", path, "10"}).exitStatus, 0);
    const std::string after = readText(path);
    expectOnlyModelledLinesChanged(hand, after);
    const std::vector<std::string> lines = linesOf(after);
    EXPECT_EQ(lines[8], "key TZ0Z hex_ 01");
    EXPECT_EQ(lines[4].substr(14).find_first_of("abcdef"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[7].substr(14).find_first_of("ABCDEF"), std::string::npos) << lines[7];
}

TEST(MachineFile, LoadCommandWritesTheOptionThatStepsRead) {
    SimulatedMacFixture withOption("intel-macbook-pro");
    const std::string shipped = withOption.text();
    const std::string shippedReport =
        run_engine({"--json"}, EngineOptions{withOption.path(), std::nullopt}).out;

    ASSERT_EQ(runSimulator({"load", withOption.path(), "70"}).exitStatus, 0);
    EXPECT_EQ(withOption.text(), shipped + "option load 70\n");
    ASSERT_EQ(runSimulator({"load", withOption.path(), "5"}).exitStatus, 0);
    // A second load replaces the option's line; it does not add another.
    EXPECT_EQ(withOption.text(), shipped + "option load 5\n");
    // The engine reads a file with the option as it read it without.
    EXPECT_EQ(run_engine({"--json"}, EngineOptions{withOption.path(), std::nullopt}).out, shippedReport);

    SimulatedMacFixture givenLoad("intel-macbook-pro");
    withOption.step(60);
    // One Mac takes the 5 from its file and the other from the command line. Equal files apart
    // from the option's line show that both ways give the same physics, and that a load given to
    // step is not stored.
    givenLoad.step(60, 5);
    EXPECT_EQ(withOption.text(), givenLoad.text() + "option load 5\n");

    // A file without a line feed at its end gets the option on a line of its own.
    TempFolder folder;
    const std::string bare = folder.file("bare.smc");
    writeText(bare, "model Mac\nkey FNum ui8  00");
    ASSERT_EQ(runSimulator({"load", bare, "30"}).exitStatus, 0);
    // The missing last line feed is kept: one is put before the option, none after it.
    EXPECT_EQ(readText(bare), "model Mac\nkey FNum ui8  00\noption load 30");

    // Without either, the load is 20 %.
    SimulatedMacFixture byDefault("intel-macbook-pro");
    SimulatedMacFixture twenty("intel-macbook-pro");
    byDefault.step(60);
    twenty.step(60, 20);
    EXPECT_EQ(byDefault.text(), twenty.text());
}

// A broken fan winds down to 0 whatever it is told, the engine reads the file as before, and
// taking the fan off the list lets it turn again.
TEST(MachineFile, StallCommandBreaksAndMendsAFan) {
    SimulatedMacFixture mac("intel-macbook-pro");
    const std::string shipped = mac.text();
    const std::string shippedReport = run_engine({"--json"}, EngineOptions{mac.path(), std::nullopt}).out;

    ASSERT_EQ(runSimulator({"stall", mac.path(), "1", "on"}).exitStatus, 0);
    EXPECT_EQ(mac.text(), shipped + "option stall 1\n");
    EXPECT_EQ(run_engine({"--json"}, EngineOptions{mac.path(), std::nullopt}).out, shippedReport);
    ASSERT_EQ(runSimulator({"stall", mac.path(), "0", "on"}).exitStatus, 0);
    // The list is kept in ascending order, not in the order of the commands.
    EXPECT_EQ(mac.text(), shipped + "option stall 0,1\n");
    ASSERT_EQ(runSimulator({"stall", mac.path(), "0", "off"}).exitStatus, 0);
    ASSERT_EQ(runSimulator({"load", mac.path(), "20"}).exitStatus, 0);
    // Removing fan 0 shortens the list in place, and the load option goes below it.
    EXPECT_EQ(mac.text(), shipped + "option stall 1\noption load 20\n");

    const std::vector<double> minimum = mac.fanField("min_rpm");
    const std::vector<double> maximum = mac.fanField("max_rpm");
    mac.step(5);
    EXPECT_LT(mac.fanSpeeds()[1], minimum[1] * 0.01);
    EXPECT_NEAR(mac.fanSpeeds()[0], minimum[0], minimum[0] * 0.02);
    mac.holdFan(1, maximum[1]); // forced, it stays down all the same
    mac.step(5);
    EXPECT_LT(mac.fanSpeeds()[1], minimum[1] * 0.01);

    // Off again: the option's line goes, the load line stays, and the fan reaches its target.
    ASSERT_EQ(runSimulator({"stall", mac.path(), "1", "off"}).exitStatus, 0);
    const std::string mended = mac.text();
    EXPECT_EQ(mended.find("option stall"), std::string::npos);
    EXPECT_TRUE(mended.ends_with("\noption load 20\n")) << mended;
    mac.step(5);
    // Mending does not reset the fan: the maximum written while it was stalled is still its
    // target, so it goes there and not to the minimum.
    EXPECT_NEAR(mac.fanSpeeds()[1], maximum[1], maximum[1] * 0.02);

    const std::string whole = mac.text();
    // Fans count from 0, so 2 is the first number this two-fan Mac lacks. The command itself is
    // well formed, hence status 1 and not the 2 of a usage error.
    const SimulatorRun missingFan = runSimulator({"stall", mac.path(), "2", "on"});
    EXPECT_EQ(missingFan.exitStatus, 1);
    EXPECT_EQ(missingFan.err, "ventrix-simulator: the Mac in \"" + mac.path() + "\" has no fan 2\n");
    EXPECT_EQ(mac.text(), whole);
}

// The same steps give the same file byte for byte. Splitting 90 s into two runs passes the state
// through the file's rounded values, so there only closeness is asked for: 0.1 °C and 1 % of the
// speed.
TEST(MachineFile, StoppedAndRestartedTheMacCarriesOnFromItsFile) {
    SimulatedMacFixture inTwo("apple-silicon-macbook-pro");
    SimulatedMacFixture atOnce("apple-silicon-macbook-pro");
    SimulatedMacFixture again("apple-silicon-macbook-pro");
    inTwo.step(45, 90);
    inTwo.step(45, 90);
    atOnce.step(90, 90);
    again.step(90, 90);
    EXPECT_EQ(atOnce.text(), again.text());

    EXPECT_NEAR(inTwo.cpuCelsius(), atOnce.cpuCelsius(), 0.1);
    const std::vector<double> split = inTwo.fanSpeeds();
    const std::vector<double> whole = atOnce.fanSpeeds();
    for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_NEAR(split[i], whole[i], whole[i] * 0.01);
}

// Status 2 with the usage text means the command line was wrong; status 1 with one message means
// the command was fine but the file could not be used.
TEST(CommandLine, MistakesAreUsageErrorsAndUnusableFilesFailAlone) {
    SimulatedMacFixture mac("intel-macbook-pro");
    const std::string file = mac.path();
    const std::string shipped = mac.text();
    // Numbers must be plain: a sign, an exponent, "nan" and a load above 100 are all refused, as
    // are surplus arguments.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"run"},
        {"fly", file},
        {"run", file, "--load"},
        {"run", file, "--load", "sine"},
        {"run", file, "--load", "101"},
        {"step", file},
        {"step", file, "-1"},
        {"step", file, "nan"},
        {"step", file, "1e3"},
        {"step", file, "10", "--load", "wave"},
        {"step", file, "10", "--load", "50", "extra"},
        {"load", file},
        {"load", file, "101"},
        {"load", file, "+5"},
        {"stall", file, "1"},
        {"stall", file, "1", "yes"},
        {"stall", file, "-1", "on"},
        {"stall", file, "1", "on", "extra"},
    };
    for (const auto& arguments : mistakes) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const SimulatorRun run = runSimulator(arguments);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.err.find("Usage:\n  ventrix-simulator run FILE [--load PATTERN]\n"), std::string::npos)
            << run.err;
    }
    // Checked once after the whole list: none of the refused commands touched the file they named.
    EXPECT_EQ(mac.text(), shipped);

    TempFolder folder;
    const std::string broken = folder.file("broken.smc");
    // One hex digit where a ui8 value has two makes the whole file unusable.
    writeText(broken, "key FNum ui8  2\n");
    // A broken file and an absent one get the same message. Even run, which otherwise goes on
    // until signalled, must give up at once.
    for (const std::string& path : {broken, folder.file("missing.smc")})
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"step", path, "1"}, {"load", path, "50"}, {"run", path}}) {
            SCOPED_TRACE(::testing::PrintToString(arguments));
            const SimulatorRun run = runSimulator(arguments);
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.err, "ventrix-simulator: cannot use machine file \"" + path + "\"\n");
        }
    EXPECT_EQ(readText(broken), "key FNum ui8  2\n");
    // A failed command must not leave a new file behind either.
    EXPECT_FALSE(exists(folder.file("missing.smc")));
}

TEST(RealTime, RunFollowsTheFilesLoadUntilSignalled) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        SimulatedMacFixture mac("intel-macbook-pro");
        const std::string shipped = mac.text();
        const double idle = mac.cpuCelsius();
        VentrixProcess run(SIMULATOR_PATH, {"run", mac.path()}, {});
        // Waiting for the first rewrite proves the simulator has already read the file, so the
        // load set next can reach it only by being read again.
        ASSERT_TRUE(eventually([&] { return mac.text() != shipped; }, 10s));

        // A running simulation picks up a new load from the file at its next step.
        ASSERT_EQ(runSimulator({"load", mac.path(), "100"}).exitStatus, 0);
        EXPECT_TRUE(eventually([&] { return mac.cpuCelsius() > idle + 3; }, 20s));

        run.signal(signal);
        // waitForExit() gives -signal for a killed process, -15 for SIGTERM, so 0 shows the
        // simulator caught the signal and ended by itself.
        EXPECT_EQ(run.waitForExit(10s), 0) << run.err();
        EXPECT_EQ(run.err(), "");
        EXPECT_EQ(mac.report()["fan_count"], 2);
        // The option was written by another process while the simulation ran; its later rewrites
        // must have kept it.
        EXPECT_NE(mac.text().find("\noption load 100\n"), std::string::npos);
    }
}

} // namespace
