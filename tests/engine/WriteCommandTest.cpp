/*
 * Checks the engine's write commands by running it against a machine file that stands in for the
 * SMC, then comparing its reply, its exit status and the file it leaves behind. A test puts the
 * starting keys into a MachineFileFixture, runs a command such as --set-constant or --set-auto,
 * and compares the file text whole or looks for single lines in it. The expected replies come from
 * small builders, and with_lines derives an expected file from the starting one. Tests that run
 * several commands in a row keep one fixture, since the forced state lives in the file between
 * runs.
 */
#include "EngineProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The engine prints its effective user id in its replies and inherits that id from the test
// process, so the expected text has to be worked out at run time.
const std::string kEuid = std::to_string(geteuid());

// rpm is the speed after clamping, which may differ from the one asked for. The two statuses are
// passed separately because the mode write and the target write can fail independently of each
// other.
std::string constant_reply(bool ok, int modeStatus, int targetStatus, int rpm,
                           const std::string& euid = kEuid) {
    return std::string("{\"ok\": ") + (ok ? "true" : "false") +
           ", \"mode_status\": " + std::to_string(modeStatus) +
           ", \"target_status\": " + std::to_string(targetStatus) +
           ", \"target_rpm\": " + std::to_string(rpm) + ", \"euid\": " + euid + ", \"note\": \"" +
           (ok ? "Hardware fan speed updated in AppleSMC."
               : "AppleSMC write requires administrator authorization.") +
           "\"}\n";
}

// Releasing a fan leaves its target alone, so this reply has a mode status but no target status or
// speed.
std::string auto_reply(bool ok, int modeStatus) {
    return std::string("{\"ok\": ") + (ok ? "true" : "false") +
           ", \"mode_status\": " + std::to_string(modeStatus) + ", \"euid\": " + kEuid + ", \"note\": \"" +
           (ok ? "Fan restored to macOS Automatic control."
               : "AppleSMC write requires administrator authorization.") +
           "\"}\n";
}

// Expected when a fan has no mode key in either spelling and no mask the engine can use.
constexpr int kNotFound = -536870160;
// Expected when the machine file turns a write down, through a read-only key or the rule that
// writes need root.
constexpr int kError = -536870212;

// Replaces whole lines of a machine file's text.
std::string with_lines(std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& [from, to] : changes) {
        // Searching with the line feed keeps a change from matching the front part of a longer
        // line. The line feed itself survives, because only from.size() characters are replaced.
        size_t at = text.find(from + "\n");
        EXPECT_NE(at, std::string::npos) << from;
        // EXPECT_NE records a failure but lets the function carry on, and replace() at npos would
        // throw.
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

// Fan 0's limits, 1000 and 6000 RPM: a fan is forced only between limits it has.
const std::string kFan0Limits = "key F0Mn fpe2 0fa0\nkey F0Mx fpe2 5dc0\n";

// An fpe2 value is four times the speed in 16 bits: 21c0 is 8640, so 2160 RPM, and 57c0 is 22464,
// so 5616 RPM. Only the target of fan 0 is in upper-case hex, which lets a test see that a rewrite
// keeps the case.
const std::string kIntelFans = "# Two fans with per-fan mode keys\n"
                               "model MacBookPro16,1\n"
                               "key FNum ui8  02\n"
                               "key F0Mn fpe2 21c0\n"
                               "key F0Mx fpe2 57c0\n"
                               "key F0Tg fpe2 21C0\n"
                               "key F0Md ui8  00\n"
                               "key F1Mn fpe2 1f30\n"
                               "key F1Mx fpe2 5108\n"
                               "key F1Tg fpe2 1f30\n"
                               "key F1Md ui8  00\n";

TEST(SetConstant, ForcesTheFanAndWritesOnlyItsTwoLines) {
    MachineFileFixture machine(kIntelFans);
    EngineRun run = machine.run({"--set-constant", "0", "3000"});
    // 3000 lies between the limits 2160 and 5616, so it is used as asked. The target then holds
    // 3000 * 4 = 12000, which is 2EE0.
    EXPECT_EQ(run.out, constant_reply(true, 0, 0, 3000));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // Upper-case hex stays upper case; every other line is untouched.
    EXPECT_EQ(machine.contents(), with_lines(kIntelFans, {{"key F0Tg fpe2 21C0", "key F0Tg fpe2 2EE0"},
                                                          {"key F0Md ui8  00", "key F0Md ui8  01"}}));
}

// A speed that the target can hold but the limits exclude moves to the nearest limit instead of
// being refused: 500 becomes 2160 and 9000 becomes 5616. Asking for 0 therefore does not stop the
// fan. 16383 is the largest whole speed fpe2 can hold, since 16383 * 4 = 65532 still fits in 16
// bits.
TEST(SetConstant, ClampsTheSpeedToTheFansLimits) {
    struct {
        const char* requested;
        int expected;
        const char* targetHex;
    } cases[] = {
        {"500", 2160, "21C0"},   {"0", 2160, "21C0"},    {"9000", 5616, "57C0"},
        {"16383", 5616, "57C0"}, {"4000", 4000, "3E80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // Each row gets a new file, so it never starts from the target that the row before it
        // wrote.
        MachineFileFixture machine(kIntelFans);
        EXPECT_EQ(machine.run({"--set-constant", "0", c.requested}).out,
                  constant_reply(true, 0, 0, c.expected));
        EXPECT_NE(machine.contents().find(std::string("key F0Tg fpe2 ") + c.targetHex + "\n"),
                  std::string::npos);
    }
}

// The reply to a command turned down before it wrote a key: it gives a reason in place of the
// statuses in constant_reply.
std::string refusal(const std::string& error) {
    return "{\"ok\": false, \"error\": \"" + error + "\", \"euid\": " + kEuid + "}\n";
}

// A machine file may hold any limits and any target key: a fan is forced only to a speed its
// target holds, between limits that make sense, and otherwise not touched at all.
TEST(SetConstant, RefusesAnythingButASpeedBetweenPlausibleLimits) {
    const std::string limits = "key F0Mn fpe2 1f40\nkey F0Mx fpe2 5dc0\n"; // 2000 and 6000
    // The limits are judged together as well as singly: 5a3c is 5775 and 5910 is 5700, each
    // believable alone but in the wrong order. A maximum of ffff is 16383.75, shown as 16384, and
    // so lies above the 16383 that an fpe2 target holds. A float that is not a number is reported
    // as 0. The largest signed 64-bit speed has to come back unchanged in the message, so it must
    // not be cut to a smaller type first.
    const struct {
        const char* name;
        std::string keys;
        const char* rpm;
        std::string error;
    } cases[] = {
        {"minimum 0", "key F0Mn fpe2 0000\nkey F0Mx fpe2 5dc0\nkey F0Tg fpe2 0000\n", "3000",
         "Fan 0 limits are not plausible (minimum 0, maximum 6000)"},
        {"maximum 0", "key F0Mn fpe2 1f40\nkey F0Mx fpe2 0000\nkey F0Tg fpe2 0000\n", "3000",
         "Fan 0 limits are not plausible (minimum 2000, maximum 0)"},
        {"limits reported backwards", "key F0Mn fpe2 5a3c\nkey F0Mx fpe2 5910\nkey F0Tg fpe2 0000\n", "5000",
         "Fan 0 limits are not plausible (minimum 5775, maximum 5700): the SMC reports them backwards, so no "
         "speed is known to be safe and the fan is left to the system"},
        {"float minimum not a number",
         "key F0Mn flt  0000c07f\nkey F0Mx flt  0080bb45\nkey F0Tg flt  00000000\n", "3000",
         "Fan 0 limits are not plausible (minimum 0, maximum 6000)"},
        {"maximum beyond what the target holds",
         "key F0Mn fpe2 1f40\nkey F0Mx fpe2 ffff\nkey F0Tg fpe2 0000\n", "3000",
         "Fan 0 limits are not plausible (minimum 2000, maximum 16384)"},
        {"no minimum key", "key F0Mx fpe2 5dc0\nkey F0Tg fpe2 0000\n", "3000",
         "Fan 0 minimum cannot be read"},
        {"no maximum key", "key F0Mn fpe2 1f40\nkey F0Tg fpe2 0000\n", "3000",
         "Fan 0 maximum cannot be read"},
        {"no limit keys", "key F0Tg fpe2 0000\n", "3000", "Fan 0 minimum and maximum cannot be read"},
        {"negative", limits + "key F0Tg fpe2 0000\n", "-1",
         "Fan 0 cannot be set to -1 RPM: its target holds 0 to 16383"},
        {"beyond fpe2", limits + "key F0Tg fpe2 0000\n", "16384",
         "Fan 0 cannot be set to 16384 RPM: its target holds 0 to 16383"},
        {"beyond 16 bits", limits + "key F0Tg ui16 0000\n", "65536",
         "Fan 0 cannot be set to 65536 RPM: its target holds 0 to 65535"},
        {"beyond a float's sane range", limits + "key F0Tg flt  00000000\n", "65536",
         "Fan 0 cannot be set to 65536 RPM: its target holds 0 to 65535"},
        {"far beyond any range", limits + "key F0Tg flt  00000000\n", "9223372036854775807",
         "Fan 0 cannot be set to 9223372036854775807 RPM: its target holds 0 to 65535"},
        {"target of one byte", limits + "key F0Tg ui8  00\n", "3000", "Fan 0 target cannot hold a speed"},
        {"no target key", limits, "3000", "Fan 0 target cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode starts at 00, so an engine that switched it before checking the limits would
        // fail the comparison of the file below.
        const std::string text = "key FNum ui8  01\nkey F0Md ui8  00\n" + c.keys;
        MachineFileFixture machine(text);
        EngineRun run = machine.run({"--set-constant", "0", c.rpm});
        EXPECT_EQ(run.out, refusal(c.error));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(machine.contents(), text);
    }
}

// 2000 RPM is written as 8000 (1f40) for fpe2, as plain 2000 (07d0) for ui16, and as the float
// 44fa0000 with its low byte first (0000fa44) for four bytes. The old values hold no upper-case
// letters, and the new digits come out in lower case.
TEST(SetConstant, EncodesTheTargetByTheKeysSizeAndType) {
    struct {
        const char* targetLine;
        int targetStatus;
        const char* writtenLine;
    } cases[] = {
        {"key F0Tg fpe2 0000", 0, "key F0Tg fpe2 1f40"},
        {"key F0Tg ui16 0000", 0, "key F0Tg ui16 07d0"},
        {"key F0Tg flt  00000000", 0, "key F0Tg flt  0000fa44"},
        {"key F0Tg ui32 00000000", 0, "key F0Tg ui32 0000fa44"}, // any 4-byte target takes the float
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.targetLine);
        MachineFileFixture machine("key FNum ui8  01\nkey F0Md ui8  00\n" + kFan0Limits + c.targetLine +
                                   "\n");
        EXPECT_EQ(machine.run({"--set-constant", "0", "2000"}).out,
                  constant_reply(c.targetStatus == 0, 0, c.targetStatus, 2000));
        EXPECT_EQ(machine.contents(),
                  "key FNum ui8  01\nkey F0Md ui8  01\n" + kFan0Limits + c.writtenLine + "\n");
    }
}

// The order shows where a machine offers two ways: with F1md present, the mask stays 0000.
TEST(ModeSwitch, FallsBackFromModeKeyToLowerCaseKeyToMask) {
    // Fan 1 owns bit 1 of the mask, worth 2. Forcing it turns 0001 into 0003 and releasing it
    // gives 0001 again, so the bit of fan 0 survives both. An 8-bit mask is not used, and both
    // commands then report kNotFound.
    struct {
        const char* name;
        std::string before;
        std::string forced;
        std::string released;
        int status;
    } cases[] = {
        {"lower-case mode key", "key F1md ui8  00\nkey FS!  ui16 0000\n",
         "key F1md ui8  01\nkey FS!  ui16 0000\n", "key F1md ui8  00\nkey FS!  ui16 0000\n", 0},
        {"mask only", "key FS!  ui16 0001\n", "key FS!  ui16 0003\n", "key FS!  ui16 0001\n", 0},
        {"no mode key", "key FS!  ui8  00\n", "key FS!  ui8  00\n", "key FS!  ui8  00\n", kNotFound},
    };
    const std::string fan1 = "key FNum ui8  02\nkey F1Mn fpe2 0fa0\nkey F1Mx fpe2 5dc0\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineFileFixture machine(fan1 + c.before + "key F1Tg fpe2 0000\n");
        EXPECT_EQ(machine.run({"--set-constant", "1", "1000"}).out,
                  constant_reply(c.status == 0, c.status, 0, 1000));
        // The target is written in the failing row too: 1000 RPM is 4000, or 0fa0, whatever the
        // mode switch returned.
        EXPECT_EQ(machine.contents(), fan1 + c.forced + "key F1Tg fpe2 0fa0\n");
        EXPECT_EQ(machine.run({"--set-auto", "1"}).out, auto_reply(c.status == 0, c.status));
        // Only the mode goes back; the target keeps the forced speed.
        EXPECT_EQ(machine.contents(), fan1 + c.released + "key F1Tg fpe2 0fa0\n");
    }
}

// The float limits have their low byte first: 00007a44 is 447a0000, or 1000 RPM, and 0080bb45 is
// 45bb8000, or 6000 RPM. Both fans share the one Ftst key.
const std::string kUnlockingMac = "key FNum ui8  02\n"
                                  "key Ftst ui8  00\n"
                                  "key F0Mn flt  00007a44\n"
                                  "key F0Mx flt  0080bb45\n"
                                  "key F0Tg flt  00000000\n"
                                  "key F0Md ui8  00\n"
                                  "key F1Mn flt  00007a44\n"
                                  "key F1Mx flt  0080bb45\n"
                                  "key F1Tg flt  00000000\n"
                                  "key F1Md ui8  00\n";

// Ftst is a single flag for the whole machine, so a release has to look at the modes of the other
// fans before clearing it. Each command is a separate run, so what is still forced can only be
// learned from the file.
TEST(ModeSwitch, UnlocksForTheFirstForcedFanAndLocksAfterTheLast) {
    MachineFileFixture machine(kUnlockingMac);
    EXPECT_EQ(machine.run({"--set-constant", "0", "2000"}).out, constant_reply(true, 0, 0, 2000));
    EXPECT_EQ(machine.run({"--set-constant", "1", "2000"}).out, constant_reply(true, 0, 0, 2000));
    EXPECT_EQ(machine.contents(),
              with_lines(kUnlockingMac, {{"key Ftst ui8  00", "key Ftst ui8  01"},
                                         {"key F0Tg flt  00000000", "key F0Tg flt  0000fa44"},
                                         {"key F0Md ui8  00", "key F0Md ui8  01"},
                                         {"key F1Tg flt  00000000", "key F1Tg flt  0000fa44"},
                                         {"key F1Md ui8  00", "key F1Md ui8  01"}}));

    EXPECT_EQ(machine.run({"--set-auto", "0"}).out, auto_reply(true, 0));
    EXPECT_NE(machine.contents().find("key Ftst ui8  01\n"), std::string::npos) << "fan 1 is still forced";
    EXPECT_EQ(machine.run({"--set-auto", "1"}).out, auto_reply(true, 0));
    EXPECT_NE(machine.contents().find("key Ftst ui8  00\n"), std::string::npos);
    EXPECT_NE(machine.contents().find("key F1Md ui8  00\n"), std::string::npos);
}

// The delay after the unlock belongs to the run that unlocked; a fan switched in a later run
// takes at once.
TEST(ModeSwitch, ForcesAFanWhetherThisRunOrAnEarlierOneUnlocked) {
    // Only the first row starts with Ftst at 00, so only that run unlocks and has to repeat the
    // mode write until it reads back. The other rows find 01 there. A previous mode of 03 must
    // still be replaced by 01.
    struct {
        const char* name;
        const char* unlock;
        const char* previousMode;
        const char* resultingMode;
    } cases[] = {
        {"just unlocked, confirmed by retries", "00", "00", "01"},
        {"previous mode 3", "01", "03", "01"},
        {"unlocked by an earlier run", "01", "00", "01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineFileFixture machine(std::string("option confirm-after 3\nkey FNum ui8  01\nkey Ftst ui8  ") +
                                   c.unlock + "\nkey F0Md ui8  " + c.previousMode + "\n" + kFan0Limits +
                                   "key F0Tg fpe2 0000\n");
        // A write that went through counts as success even when it never read back as forced.
        EXPECT_EQ(machine.run({"--set-constant", "0", "1000"}).out, constant_reply(true, 0, 0, 1000));
        EXPECT_NE(machine.contents().find(std::string("key F0Md ui8  ") + c.resultingMode + "\n"),
                  std::string::npos);
    }
}

TEST(ModeSwitch, GivesUpAfter48Retries) {
    // The first write and 48 retries: a mode that takes at the 49th write is confirmed, one at the 50th is
    // not.
    std::string lastChance, tooLate;
    auto force = [](int confirmAfter, std::string& mode) {
        MachineFileFixture machine("option confirm-after " + std::to_string(confirmAfter) +
                                   "\nkey FNum ui8  01\nkey Ftst ui8  00\n" + kFan0Limits +
                                   "key F0Tg fpe2 0000\nkey F0Md ui8  00\n");
        machine.run({"--set-constant", "0", "1000"});
        // The mode key is the last line of the file, so the text from there to the end is exactly
        // that line.
        mode = machine.contents().substr(machine.contents().find("key F0Md"));
    };
    // The two runs overlap, so the test waits for about one series of retries instead of two. Each
    // call has its own fixture and its own result string. std::ref is needed because std::thread
    // copies its arguments.
    std::thread first(force, 49, std::ref(lastChance));
    force(50, tooLate);
    // Joining comes before lastChance is read, as the other thread writes it.
    first.join();
    EXPECT_EQ(lastChance, "key F0Md ui8  01\n");
    EXPECT_EQ(tooLate, "key F0Md ui8  00\n");
}

// A caller may start the engine with standard output closed; the machine file must not become
// its output.
TEST(WriteCommands, ClosedOutputNeverLandsInTheMachineFile) {
    // A command that only reads must leave the file as it was, while a write command must still
    // change its two lines and nothing else.
    const struct {
        const char* command;
        std::string after;
    } cases[] = {
        {"--json", kIntelFans},
        {"--set-constant 0 3000", with_lines(kIntelFans, {{"key F0Tg fpe2 21C0", "key F0Tg fpe2 2EE0"},
                                                          {"key F0Md ui8  00", "key F0Md ui8  01"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        MachineFileFixture machine(kIntelFans);
        // The shell closes descriptors 1 and 2, and a newly opened file gets the lowest free
        // number. The machine file could thus become descriptor 1 and receive the printed reply.
        // The paths are quoted to keep spaces, but the command is not, so that the shell splits it
        // into arguments.
        const std::string line = "FANWARDEN_SIMULATOR='" + machine.path() + "' '" + FANWARDEN_PATH + "' " +
                                 c.command + " >&- 2>&-";
        // A status of 0 also shows that the closed output does not make the command fail.
        EXPECT_EQ(std::system(line.c_str()), 0);
        EXPECT_EQ(machine.contents(), c.after);
    }
}

TEST(SetAllAuto, ReleasesEveryFanAndLocks) {
    // The mask 8024 has bits 15, 5 and 2 set, none of them for fans 0 or 1, yet it must end as
    // 0000. Without FNum the count is 0, so F0Md stays 01 while Ftst is still cleared. A fan that
    // refuses does not end the work: F1Md is released after F0Md fails, and ok becomes false.
    struct {
        const char* name;
        std::string before;
        std::string after;
        std::string reply;
    } cases[] = {
        {"mode keys", "key FNum ui8  02\nkey Ftst ui8  01\nkey F0Md ui8  01\nkey F1Md ui8  01\n",
         "key FNum ui8  02\nkey Ftst ui8  00\nkey F0Md ui8  00\nkey F1Md ui8  00\n",
         "{\"ok\": true, \"fan_count\": 2, \"euid\": " + kEuid + "}\n"},
        {"mask", "key FNum ui8  02\nkey FS!  ui16 0003\n", "key FNum ui8  02\nkey FS!  ui16 0000\n",
         "{\"ok\": true, \"fan_count\": 2, \"euid\": " + kEuid + "}\n"},
        {"mask bits beyond the fan count", "key FNum ui8  02\nkey FS!  ui16 8024\n",
         "key FNum ui8  02\nkey FS!  ui16 0000\n",
         "{\"ok\": true, \"fan_count\": 2, \"euid\": " + kEuid + "}\n"},
        {"no fan count", "key Ftst ui8  01\nkey F0Md ui8  01\n", "key Ftst ui8  00\nkey F0Md ui8  01\n",
         "{\"ok\": true, \"fan_count\": 0, \"euid\": " + kEuid + "}\n"},
        {"one fan refuses", "option readonly F0Md\nkey FNum ui8  02\nkey F0Md ui8  01\nkey F1Md ui8  01\n",
         "option readonly F0Md\nkey FNum ui8  02\nkey F0Md ui8  01\nkey F1Md ui8  00\n",
         "{\"ok\": false, \"fan_count\": 2, \"euid\": " + kEuid + "}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineFileFixture machine(c.before);
        EngineRun run = machine.run({"--set-all-auto"});
        EXPECT_EQ(run.out, c.reply);
        // The exit status is 0 even for the row where a fan refuses, so a caller has to read ok in
        // the reply.
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(machine.contents(), c.after);
    }
}

// Valid numbers run from 0 to FNum - 1, so with two fans 2 is the first one refused. Owning a key
// is not enough: F7Tg exists and a 16-bit mask has room for bit 7, yet fan 7 is turned down.
// Without FNum even fan 0 is refused, although it has its keys.
TEST(WriteCommands, AFanTheMacDoesNotCountIsNeverWritten) {
    const std::string maskOnly = "key FNum ui8  02\nkey FS!  ui16 0000\nkey F7Tg fpe2 0000\n";
    const struct {
        std::string machine;
        std::vector<std::string> command;
        int fan;
    } cases[] = {
        {maskOnly, {"--set-constant", "7", "2500"}, 7},
        {maskOnly, {"--set-constant", "2", "2500"}, 2},
        {maskOnly, {"--set-auto", "15"}, 15},
        {kIntelFans, {"--set-constant", "-1", "2500"}, -1},
        {kIntelFans, {"--set-auto", "2"}, 2},
        {"key F0Md ui8  00\nkey F0Tg fpe2 0000\n", {"--set-constant", "0", "2500"}, 0}, // no "FNum"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        MachineFileFixture machine(c.machine);
        EngineRun run = machine.run(c.command);
        EXPECT_EQ(run.out, "{\"ok\": false, \"error\": \"No fan " + std::to_string(c.fan) +
                               " on this Mac\", \"euid\": " + kEuid + "}\n");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(machine.contents(), c.machine);
    }
}

// The mode write went through, the target's did not: the fan is handed back rather than held at
// whatever target it had.
TEST(WriteCommands, RefusedWritesReportTheStatusAndChangeNothing) {
    const std::string text =
        "option readonly F0Tg\nkey FNum ui8  01\nkey F0Md ui8  00\n" + kFan0Limits + "key F0Tg fpe2 0000\n";
    MachineFileFixture readonlyTarget(text);
    // One failed write is enough to make ok false. The statuses tell which one it was: 0 for the
    // mode and kError for the read-only target.
    EXPECT_EQ(readonlyTarget.run({"--set-constant", "0", "2000"}).out,
              constant_reply(false, 0, kError, 2000));
    EXPECT_EQ(readonlyTarget.contents(), text);
}

TEST(WriteCommands, WritesNeedRootWhenTheMachineSaysSo) {
    const std::string text = "option writes root\nkey FNum ui8  01\nkey Ftst ui8  00\nkey F0Md ui8  00\n" +
                             kFan0Limits + "key F0Tg fpe2 0000\n";
    MachineFileFixture machine(text);
    EngineOptions options{machine.path(), std::nullopt};
    std::string euid = kEuid;
    // An engine running as root would be allowed to write, so it has to run as another user for
    // the refusal to appear, and the reply then carries that user's id.
    if (geteuid() == 0) {
        // Run as nobody, who may still replace the file if its writes were allowed.
        chmod(machine.folder().c_str(), 0777);
        chmod(machine.path().c_str(), 0666);
        options.asUser = 65534;
        euid = "65534";
    }
    EngineRun run = run_engine({"--set-constant", "0", "2000"}, options);
    // Both writes are tried and refused. Ftst must stay 00 as well, since unlocking is itself a
    // write.
    EXPECT_EQ(run.out, constant_reply(false, kError, kError, 2000, euid));
    EXPECT_EQ(machine.contents(), text);
}

TEST(WriteCommands, UnopenedSmcRefusesEveryWriteCommand) {
    // A ui8 value takes two hex digits, so the single 2 spoils the file and opening fails before a
    // fan is looked at.
    MachineFileFixture broken("key FNum ui8  2\n");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--set-constant", "0", "2000"}, {"--set-auto", "0"}, {"--set-all-auto"}}) {
        SCOPED_TRACE(command[0]);
        EngineRun run = broken.run(command);
        // This reply carries no euid, which is why refusal() does not fit here.
        EXPECT_EQ(run.out, "{\"ok\": false, \"error\": \"Could not open AppleSMC\"}\n");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(broken.contents(), "key FNum ui8  2\n");
    }
}

TEST(MachineFile, SavingKeepsEveryOtherByteOfTheFile) {
    // The text holds what a plain parse and rewrite would lose: comments, an empty line, a line of
    // spaces, upper-case hex and an ending without a line feed.
    const std::string text =
        "# A hand-written file\n\n   \nmodel Test Mac 1,1\noption confirm-after 1\n"
        "key FNum ui8  01\nkey F0Md ui8  00\nkey F0Mn fpe2 0fa0\nkey F0Mx fpe2 5dc0\nkey F0Tg fpe2 0000\n"
        "key PSTR sp96 1A40\n# trailing comment without a line feed";
    MachineFileFixture machine(text);
    // The mode is set before the run, so a save that creates a new file has to carry it over.
    chmod(machine.path().c_str(), 0640);
    machine.run({"--set-constant", "0", "1000"});
    EXPECT_EQ(machine.contents(), with_lines(text, {{"key F0Md ui8  00", "key F0Md ui8  01"},
                                                    {"key F0Tg fpe2 0000", "key F0Tg fpe2 0fa0"}}));
    struct stat info;
    ASSERT_EQ(stat(machine.path().c_str(), &info), 0);
    // st_mode also holds the file type, which the mask removes before the comparison.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(MachineFile, AFileReachedThroughALinkIsSavedWhereItLives) {
    MachineFileFixture machine("key FNum ui8  01\nkey F0Md ui8  00\n" + kFan0Limits + "key F0Tg fpe2 0000\n");
    const std::string link = machine.folder() + "/link.smc";
    ASSERT_EQ(symlink(machine.path().c_str(), link.c_str()), 0);
    // The fixture's own run would use the real path, so the link is passed through the options.
    run_engine({"--set-constant", "0", "1000"}, EngineOptions{link, std::nullopt});
    EXPECT_EQ(machine.contents(),
              "key FNum ui8  01\nkey F0Md ui8  01\n" + kFan0Limits + "key F0Tg fpe2 0fa0\n");
    struct stat info;
    // lstat examines the link itself, where stat would follow it. A save that replaced the link
    // with a regular file would fail this check and leave the real file with its old text.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(MachineFile, ConcurrentRunsNeverLoseAWrite) {
    // Two fans forced at the same time through the shared mask: each run must see the other's bit.
    for (int round = 0; round < 5; ++round) {
        const std::string fans =
            "key FNum ui8  02\n" + kFan0Limits + "key F1Mn fpe2 0fa0\nkey F1Mx fpe2 5dc0\n";
        MachineFileFixture machine(fans + "key FS!  ui16 0000\nkey F0Tg fpe2 0000\nkey F1Tg fpe2 0000\n");
        // Fan 0 adds 1 to the mask and fan 1 adds 2. If both runs read 0000 before either saved,
        // the later save would leave 0001 or 0002 instead of 0003.
        std::thread other([&] { machine.run({"--set-constant", "0", "1000"}); });
        machine.run({"--set-constant", "1", "1000"});
        // The lambda holds the fixture by reference, so the thread must end before the fixture
        // does, and before the file is compared.
        other.join();
        EXPECT_EQ(machine.contents(), fans + "key FS!  ui16 0003\nkey F0Tg fpe2 0fa0\nkey F1Tg fpe2 0fa0\n");
    }
}

} // namespace
