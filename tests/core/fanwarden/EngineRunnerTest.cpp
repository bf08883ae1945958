#include "fanwarden/EngineRunner.h"

#include "ProcessStat.h"
#include "TempFolder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const JsonObject kConstantFallback{{"ok", false}, {"note", "Could not communicate with AppleSMC helper."}};
const JsonObject kAutoFallback{{"ok", false}, {"note", "Could not restore Automatic mode."}};

void writeFile(const fs::path& path, const std::string& contents, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    fs::permissions(path, mode);
}

// A stand-in engine: a shell script that can see its own folder as $HERE.
void writeEngine(const fs::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\nHERE=$(dirname \"$0\")\n" + body + "\n", fs::perms(0755));
}

// The application's layout: bin/ventrix with the package copy of the engine beside it, and
// the installed copy in a folder of its own that starts out empty.
struct Layout {
    TempFolder folder;
    fs::path root = folder.path();
    fs::path executable = root / "bin" / "ventrix";
    fs::path packageCopy = root / "bin" / "fanwarden";
    fs::path installedDir = root / "installed";

    Layout() { writeFile(executable, ""); }

    EngineRunner runner(std::map<std::string, std::string> environment = {},
                        std::chrono::milliseconds limit = 1s) const {
        return EngineRunner(
            EngineRunner::Options{executable.string(), installedDir.string(), limit, std::move(environment)});
    }
};

TEST(EngineRunner, FindsThePackageCopyBesideTheExecutable) {
    const struct {
        const char* description;
        std::vector<const char*> present;
        const char* expected;
    } cases[] = {
        {"helper-tools folder first",
         {"Library/HelperTools/fanwarden", "bin/fanwarden"},
         "Library/HelperTools/fanwarden"},
        {"beside the executable", {"bin/fanwarden", "bin/src/fanwarden"}, "bin/fanwarden"},
        {"src folder without a check", {}, "bin/src/fanwarden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Layout layout;
        for (const char* file : c.present)
            writeFile(layout.root / file, "");
        EXPECT_EQ(layout.runner().smcBinaryPath(), (layout.root / c.expected).string());
    }
}

TEST(EngineRunner, ResolvesALinkToTheExecutableBeforeLooking) {
    Layout layout;
    writeFile(layout.packageCopy, "");
    const fs::path link = layout.root / "elsewhere" / "ventrix";
    fs::create_directories(link.parent_path());
    fs::create_symlink(layout.executable, link);

    const EngineRunner runner(EngineRunner::Options{link.string(), layout.installedDir.string(), 1s, {}});
    EXPECT_EQ(runner.smcBinaryPath(), layout.packageCopy.string());
}

// Which copy runs: the installed one only when root owns it, it has the set-user-ID bit and
// it is the same size as the package copy (or there is no package copy), and never on a
// simulated Mac, which only the package copy can read.
struct InstalledCopyCase {
    const char* description;
    bool installed;
    bool ownedByRoot;
    bool setUserID;
    enum { SameSize, OtherSize, NoPackageCopy } package;
    bool valid;
    enum { NoSimulator, SimulatorChosen, SimulatorInherited } simulator = NoSimulator;
};

void PrintTo(const InstalledCopyCase& c, std::ostream* out) {
    *out << c.description;
}

class EngineRunnerInstalledCopy : public testing::TestWithParam<InstalledCopyCase> {};

TEST_P(EngineRunnerInstalledCopy, RunsOnlyAValidInstalledCopy) {
    const InstalledCopyCase& c = GetParam();
    if (c.ownedByRoot && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to user 0";
    Layout layout;
    // "package" and "install" are the same length, so the two scripts are the same size.
    if (c.package != InstalledCopyCase::NoPackageCopy)
        writeEngine(layout.packageCopy, R"(echo '{"ok": true, "note": "package"}')");
    if (c.installed) {
        const fs::path installed = layout.installedDir / "fanwarden";
        writeEngine(installed, c.package == InstalledCopyCase::OtherSize
                                   ? R"(echo '{"ok": true, "note": "install, newer"}')"
                                   : R"(echo '{"ok": true, "note": "install"}')");
        // Only root can hand the file to someone else; as another user it stays with them.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(installed.c_str(), c.ownedByRoot ? 0 : 1000, 0), 0);
        }
        ASSERT_EQ(::chmod(installed.c_str(), c.setUserID ? 04755 : 0755), 0);
    }

    const std::string machine = layout.root / "mac.smc";
    EngineRunner runner =
        layout.runner(c.simulator == InstalledCopyCase::SimulatorChosen
                          ? std::map<std::string, std::string>{{"FANWARDEN_SIMULATOR", machine}}
                          : std::map<std::string, std::string>{});
    if (c.simulator == InstalledCopyCase::SimulatorInherited)
        ::setenv("FANWARDEN_SIMULATOR", machine.c_str(), 1);
    EXPECT_EQ(runner.isInstalledHelperValid(), c.valid);
    const JsonObject reply = runner.hwSetAuto(0);
    ::unsetenv("FANWARDEN_SIMULATOR");
    const bool installedRuns = c.valid && c.simulator == InstalledCopyCase::NoSimulator;
    EXPECT_EQ(reply.at("note"), installedRuns ? "install" : "package");
}

INSTANTIATE_TEST_SUITE_P(
    States, EngineRunnerInstalledCopy,
    testing::Values(
        InstalledCopyCase{"absent", false, false, false, InstalledCopyCase::SameSize, false},
        InstalledCopyCase{"valid", true, true, true, InstalledCopyCase::SameSize, true},
        InstalledCopyCase{"no package copy", true, true, true, InstalledCopyCase::NoPackageCopy, true},
        InstalledCopyCase{"other size", true, true, true, InstalledCopyCase::OtherSize, false},
        InstalledCopyCase{"no set-user-ID bit", true, true, false, InstalledCopyCase::SameSize, false},
        InstalledCopyCase{"owned by a user", true, false, true, InstalledCopyCase::SameSize, false},
        InstalledCopyCase{"valid, simulator chosen", true, true, true, InstalledCopyCase::SameSize, true,
                          InstalledCopyCase::SimulatorChosen},
        InstalledCopyCase{"valid, simulator inherited", true, true, true, InstalledCopyCase::SameSize, true,
                          InstalledCopyCase::SimulatorInherited}),
    [](const testing::TestParamInfo<InstalledCopyCase>& info) {
        std::string name = info.param.description;
        std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
        return name;
    });

// The real engine against a simulated Mac in a temporary folder.
class EngineRunnerWithEngine : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(layout.packageCopy.parent_path());
        fs::create_symlink(FANWARDEN_PATH, layout.packageCopy);
        fs::copy_file(fs::path(VENTRIX_SOURCE_DIR) / "resources/simulator/intel-macbook-pro.smc", machine);
        // The runner's own setting must win over one the application inherited.
        ::setenv("FANWARDEN_SIMULATOR", "/nonexistent.smc", 1);
    }
    void TearDown() override { ::unsetenv("FANWARDEN_SIMULATOR"); }

    EngineRunner runner() const { return layout.runner({{"FANWARDEN_SIMULATOR", machine.string()}}); }

    Layout layout;
    fs::path machine = layout.root / "mac.smc";
};

TEST_F(EngineRunnerWithEngine, ReadsTheSimulatedMac) {
    const RawSMCResponse report = runner().readRawSMC();
    EXPECT_TRUE(report.smcConnected);
    EXPECT_EQ(report.hwModel, "MacBookPro16,1");
    ASSERT_EQ(report.fans.size(), 2u);
    EXPECT_EQ(report.fans[0].name, "Left Side");
    EXPECT_EQ(report.fans[1].maxRpm, 5186);
    EXPECT_TRUE(std::any_of(report.sensors.begin(), report.sensors.end(),
                            [](const RawSMCSensor& sensor) { return sensor.key == "TC_AVG"; }));
}

TEST_F(EngineRunnerWithEngine, WritesFansAndKeepsTheReply) {
    EngineRunner engine = runner();
    EXPECT_FALSE(engine.lastHwWrite());

    const JsonObject constant = engine.hwSetConstant(1, 3000);
    const JsonValue expected{{"ok", true},          {"mode_status", 0},
                             {"target_status", 0},  {"target_rpm", 3000},
                             {"euid", ::geteuid()}, {"note", "Hardware fan speed updated in AppleSMC."}};
    EXPECT_EQ(JsonValue(constant).dump(), expected.dump());
    // The record names the fan, which the engine's reply does not.
    const auto withFan = [](JsonObject reply, std::int64_t fan) {
        reply["fan_index"] = fan;
        return reply;
    };
    EXPECT_EQ(engine.lastHwWrite(), withFan(constant, 1));
    RawSMCResponse report = engine.readRawSMC();
    ASSERT_EQ(report.fans.size(), 2u);
    EXPECT_EQ(report.fans[1].mode, "Constant");
    EXPECT_EQ(report.fans[1].targetRpm, 3000);

    // A release of every fan is the latest write, however it was asked for.
    const JsonObject released{{"ok", true}, {"fan_count", 2}, {"euid", ::geteuid()}};
    EXPECT_TRUE(engine.restoreAllFansToAutomatic());
    EXPECT_EQ(engine.readRawSMC().fans[1].mode, "Auto");
    EXPECT_EQ(engine.lastHwWrite(), released);

    const JsonObject automatic = engine.hwSetAuto(0);
    EXPECT_EQ(automatic.at("note"), "Fan restored to macOS Automatic control.");
    EXPECT_EQ(engine.lastHwWrite(), withFan(automatic, 0));

    engine.hwSetConstant(0, 4000);
    ASSERT_TRUE(engine.runSMC({"--set-all-auto"}));
    EXPECT_EQ(engine.readRawSMC().fans[0].mode, "Auto");
    EXPECT_EQ(engine.lastHwWrite(), released);
    // Other runs are no writes.
    engine.runSMC({"--json"});
    EXPECT_EQ(engine.lastHwWrite(), released);
}

TEST_F(EngineRunnerWithEngine, PassesOnAnEngineThatCannotOpenTheSMC) {
    writeFile(machine, "this is not a machine file\n");
    EngineRunner engine = runner();

    const RawSMCResponse report = engine.readRawSMC();
    EXPECT_FALSE(report.smcConnected);
    EXPECT_EQ(report.smcStatusCode, -536870208);
    // The engine exits with status 1 here; its reply still counts.
    EXPECT_EQ(engine.hwSetConstant(0, 2000),
              (JsonObject{{"ok", false}, {"error", "Could not open AppleSMC"}}));
}

TEST(EngineRunner, PassesNumbersAsDecimalTextAndReturnsARefusalUnchanged) {
    Layout layout;
    const std::string refusal = R"({"ok": false, "mode_status": -536870212, "target_status": 0, )"
                                R"("target_rpm": 1200, "euid": 501, )"
                                R"("note": "AppleSMC write requires administrator authorization."})";
    writeEngine(layout.packageCopy, "printf '%s\\n' \"$@\" >> \"$HERE/arguments\"\necho '" + refusal + "'");
    EngineRunner engine = layout.runner();

    const JsonObject reply = engine.hwSetConstant(-1, 1200);
    // The dump shows the kinds too: "ok" stays a boolean and the statuses stay integers.
    EXPECT_EQ(JsonValue(reply).dump(), JsonValue::parse(refusal).dump());
    JsonObject recorded = reply;
    recorded["fan_index"] = -1;
    EXPECT_EQ(engine.lastHwWrite(), recorded);
    engine.hwSetAuto(12);
    // A refused release is no release.
    EXPECT_FALSE(engine.restoreAllFansToAutomatic());
    EXPECT_EQ(readText(layout.root / "bin" / "arguments"),
              "--set-constant\n-1\n1200\n--set-auto\n12\n--set-all-auto\n");
}

// The whole of what the engine wrote comes back, however it arrives.
TEST(EngineRunner, ReturnsTheWholeOutput) {
    const std::string note(300000, 'a'); // more than a pipe holds unless asked for more
    const struct {
        const char* description;
        std::string script;
        std::string output;
    } cases[] = {
        {"one write", R"(echo '{"ok": true}')", "{\"ok\": true}\n"},
        {"in pieces, with pauses", "printf '{\"ok\"'\nsleep 0.2\nprintf ': tr'\nsleep 0.2\nprintf 'ue}'",
         R"({"ok": true})"},
        {"larger than a default pipe", "printf '{\"note\": \"'\nhead -c " + std::to_string(note.size()) +
                                           " /dev/zero | tr '\\0' a\nprintf '\"}'",
         "{\"note\": \"" + note + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Layout layout;
        writeEngine(layout.packageCopy, c.script);
        EXPECT_EQ(layout.runner({}, 10s).runSMC({"--json"}), c.output);
    }
}

TEST(EngineRunner, FallsBackWhenTheEngineGivesNothingUsable) {
    const struct {
        const char* description;
        std::optional<std::string> script; // nothing: no engine file at all
        fs::perms mode;
    } cases[] = {
        {"missing", std::nullopt, fs::perms(0755)},
        {"not executable", R"(echo '{"ok": true}')", fs::perms(0644)},
        {"usage text", "echo 'Ventrix - Native AppleSMC Thermal & Fan Engine by Halvane'\necho 'Usage:'",
         fs::perms(0755)},
        {"garbage", "printf '\\001\\377{\"ok\"'", fs::perms(0755)},
        {"no output", "exit 0", fs::perms(0755)},
        {"only standard error", R"(echo '{"ok": true}' >&2)", fs::perms(0755)},
        {"a list", "echo '[]'", fs::perms(0755)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Layout layout;
        if (c.script) {
            writeEngine(layout.packageCopy, *c.script);
            fs::permissions(layout.packageCopy, c.mode);
        }
        EngineRunner engine = layout.runner();
        EXPECT_EQ(engine.readRawSMC(), RawSMCResponse::unavailable());
        const auto forFan0 = [](JsonObject reply) {
            reply["fan_index"] = 0;
            return reply;
        };
        EXPECT_EQ(engine.hwSetConstant(0, 2000), kConstantFallback);
        EXPECT_EQ(engine.lastHwWrite(), forFan0(kConstantFallback));
        EXPECT_EQ(engine.hwSetAuto(0), kAutoFallback);
        EXPECT_EQ(engine.lastHwWrite(), forFan0(kAutoFallback));
        engine.hwSetConstant(0, 2000);
        EXPECT_FALSE(engine.restoreAllFansToAutomatic());
        EXPECT_EQ(engine.lastHwWrite(), kAutoFallback) << "a release without an answer is a failed write";
    }
}

// The process state letter from /proc, or nothing once the process is gone altogether.
std::optional<char> processState(pid_t pid) {
    const auto process = readProcessStat(pid);
    return process ? std::optional<char>(process->state) : std::nullopt;
}

TEST(EngineRunner, KillsAnEngineThatDoesNotFinish) {
    const struct {
        const char* description;
        const char* script;
    } cases[] = {
        {"silent", "echo $$ > \"$HERE/pid\"\nexec sleep 600"},
        // Output closed but the process lingers: the wait for its exit has the same limit.
        {"output closed", "echo '{\"ok\": true}'\nexec >&-\necho $$ > \"$HERE/pid\"\nexec sleep 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Layout layout;
        writeEngine(layout.packageCopy, c.script);
        // Long enough for a busy machine to start the script and let it note its process id.
        EngineRunner engine = layout.runner({}, 3s);

        EXPECT_EQ(engine.runSMC({"--set-auto", "0"}), std::nullopt);
        const pid_t pid = std::atoi(readText(layout.root / "bin" / "pid").c_str());
        ASSERT_GT(pid, 0);
        // Killed: it ends (a killed process still has to be scheduled to die).
        // A process already gone and reaped has no pidfd to open (ESRCH): it has ended too.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            EXPECT_EQ(::poll(&ended, 1, 20000), 1) << "the engine still runs";
            ::close(pidfd);
        } else {
            EXPECT_EQ(errno, ESRCH) << "pidfd_open failed otherwise";
        }

        // The next run reaps what is left.
        Layout quick;
        writeEngine(quick.packageCopy, "exit 0");
        quick.runner().runSMC({"--json"});
        EXPECT_EQ(processState(pid), std::nullopt);
    }
}

// A set-user-ID engine that became root cannot be killed by the user who started it; the
// run still ends at its limit, as nothing came back.
TEST(EngineRunner, GivesUpOnAnEngineItCannotKill) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a set-user-ID root engine needs root";
    Layout layout;
    struct statvfs volume;
    ASSERT_EQ(::statvfs(layout.root.c_str(), &volume), 0);
    if (volume.f_flag & ST_NOSUID)
        GTEST_SKIP() << "temporary folder is mounted nosuid";
    fs::copy_file(STUBBORN_ENGINE_PATH, layout.packageCopy);
    ASSERT_EQ(::chmod(layout.packageCopy.c_str(), 04755), 0);
    fs::permissions(layout.root, fs::perms(0755));

    // The engine waits for its input to close; the report says how the run ended.
    int input[2];
    int report[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t application = ::fork();
    if (application == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[1]);
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const char outcome = layout.runner().runSMC({"--json"}) ? 'y' : 'n';
        (void)!::write(report[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(input[0]);
    ::close(report[1]);
    pollfd reply{report[0], POLLIN, 0};
    const bool returned = ::poll(&reply, 1, 20000) == 1;
    char outcome = 0;
    if (returned)
        (void)!::read(report[0], &outcome, 1);
    ::close(input[1]); // the engine may go now
    ::close(report[0]);
    ::waitpid(application, nullptr, 0);
    EXPECT_TRUE(returned) << "the run waited for the engine";
    EXPECT_EQ(outcome, 'n');
}

// The engine gets standard input, output and error of ours and nothing else, default signal
// handling with nothing blocked, and a process group of its own.
TEST(EngineRunner, StartsTheEngineWithNothingOfTheApplications) {
    Layout layout;
    const int inherited = ::open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(inherited, 0);
    writeEngine(layout.packageCopy, "{ [ -e /proc/$$/fd/" + std::to_string(inherited) +
                                        " ] && echo leaked || echo closed\n"
                                        "  grep -E '^Sig(Blk|Ign)' /proc/$$/status | cut -f2\n"
                                        "  cut -d' ' -f5 /proc/$$/stat\n"
                                        "  echo $$; } > \"$HERE/seen\"\n"
                                        "echo '{\"ok\": true}'");
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t previousMask;
    ::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask);
    const auto previousAction = std::signal(SIGUSR2, SIG_IGN);

    const auto output = layout.runner().runSMC({"--json"});
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::signal(SIGUSR2, previousAction);
    ::close(inherited);
    ASSERT_TRUE(output);

    std::istringstream seen(readText(layout.root / "bin" / "seen"));
    std::string descriptor, blocked, ignored, group, pid;
    seen >> descriptor >> blocked >> ignored >> group >> pid;
    EXPECT_EQ(descriptor, "closed");
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1u << (SIGUSR2 - 1)), 0u);
    EXPECT_EQ(group, pid);
}

} // namespace
