// The crash guard with the real programs: fans handed back when ventrix dies, or stops responding
// with fans forced, and only then.
#include "FakeNotificationService.h"
#include "MachineText.h"
#include "PrivateSessionBus.h"
#include "ProcessStat.h"
#include "TempFolder.h"
#include "VentrixProcess.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 20s;
// How long the guard lets a silent application keep its fans forced.
constexpr auto kSilenceLimit = 10s;

const std::string kStoppedText = "Ventrix stopped unexpectedly: fans returned to system control";
const std::string kStoppedNotHandedBackText =
    "Ventrix stopped unexpectedly and could not return the fans to system control";
const std::string kFrozenText = "Ventrix stopped responding: fans returned to system control";

// The guard: the ventrix-guard process whose parent is `parent` (engine runs are its children
// too), other than `besides`; or -1.
pid_t guardOf(pid_t parent, pid_t besides = -1) {
    for (const pid_t guard : childrenNamed(parent, "ventrix-guard"))
        if (guard != besides)
            return guard;
    return -1;
}

// The guard outlives ventrix; as our subreaper child we can wait for it to finish. Its exit
// status, or nothing while it still runs at the limit.
std::optional<int> exitStatus(pid_t pid, std::chrono::seconds limit = kLimit) {
    int status = -1;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool reaped(pid_t pid) {
    return exitStatus(pid).has_value();
}

// A notification service on a bus of the test's own, which the programs reach through `environment`.
struct NotificationBus {
    PrivateSessionBus bus;
    FakeNotificationService service{bus.address()};

    bool serving() {
        return !bus.address().empty() && eventually([&] { return service.isServing(); }, kLimit);
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> said;
        for (const auto& notification : service.received())
            said.push_back(notification.body);
        return said;
    }
    std::map<std::string, std::string> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    }
};

class CrashGuardRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::filesystem::create_directories(home.file("config/Ventrix"));
        writeText(home.file("config/Ventrix/settings.json"), R"({"active_preset": "Full Blast"})");
        writeText(machine,
                  readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-macbook-pro.smc"));
    }

    // Starts ventrix at "Full Blast", with `extra` on top of its environment.
    std::unique_ptr<VentrixProcess> start(const std::string& program = VENTRIX_PATH,
                                          const std::vector<std::string>& options = {},
                                          const VentrixProcess::Environment& extra = {}) {
        std::vector<std::string> arguments{"--headless"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        VentrixProcess::Environment environment{{"HOME", home.path()},
                                                {"XDG_CONFIG_HOME", home.file("config")},
                                                {"XDG_STATE_HOME", home.file("state")},
                                                {"FANWARDEN_SIMULATOR", machine}};
        environment.insert(extra.begin(), extra.end());
        return std::make_unique<VentrixProcess>(program, arguments, environment);
    }
    // ... and returns once both fans are forced.
    std::unique_ptr<VentrixProcess> startForced(const std::string& program = VENTRIX_PATH,
                                                const std::vector<std::string>& options = {},
                                                const VentrixProcess::Environment& extra = {}) {
        auto ventrix = start(program, options, extra);
        EXPECT_TRUE(fansShow("01")) << ventrix->err();
        return ventrix;
    }

    bool fansShow(const std::string& mode) {
        return eventually([&] { return modeKeys() == mode + mode; }, kLimit);
    }
    std::string modeKeys() {
        const std::string text = readText(machine);
        return keyData(text, "F0Md") + keyData(text, "F1Md");
    }
    // As another program would: both fans forced behind ventrix's back.
    void forceBothFans() {
        std::string text = readText(machine);
        for (const char* key : {"F0Md", "F1Md"})
            text = withKeyData(text, key, "01");
        writeText(machine, text);
    }

    TempFolder home;
    const std::string machine = home.file("machine.smc");
};

TEST_F(CrashGuardRun, KilledVentrixHasItsFansHandedBack) {
    auto ventrix = startForced();
    pid_t guard = -1;
    ASSERT_TRUE(eventually([&] { return (guard = guardOf(ventrix->pid())) > 0; }, kLimit));

    ventrix->signal(SIGKILL);
    EXPECT_EQ(ventrix->waitForExit(kLimit), -SIGKILL);
    EXPECT_TRUE(fansShow("00")) << modeKeys();
    EXPECT_TRUE(reaped(guard));
}

TEST_F(CrashGuardRun, CleanQuitLeavesTheFansToVentrixAlone) {
    auto ventrix = startForced();
    pid_t guard = -1;
    ASSERT_TRUE(eventually([&] { return (guard = guardOf(ventrix->pid())) > 0; }, kLimit));
    // Held still while ventrix quits, so any release it made afterwards would show below.
    ::kill(guard, SIGSTOP);
    ventrix->signal(SIGTERM);
    EXPECT_EQ(ventrix->waitForExit(kLimit), 0);
    ASSERT_EQ(modeKeys(), "0000");

    // Forced again by someone else: a guard that released now would undo it.
    forceBothFans();
    ::kill(guard, SIGCONT);
    EXPECT_TRUE(reaped(guard));
    EXPECT_EQ(modeKeys(), "0101");
}

// A copy of ventrix (with its crash guard in ../libexec/ventrix/ unless told otherwise) beside an
// engine stand-in that logs each run ("start ARGS", "end ARGS") in `runs` and then runs the real
// engine, slowly for fan writes while `slow-writes` exists, and answers a release with a refusal
// while `refuse-release` exists: every release when it is empty, the first N when it holds N.
class StandInEngine {
  public:
    explicit StandInEngine(bool withGuard = true) {
        std::filesystem::create_directories(bin);
        std::filesystem::copy_file(VENTRIX_PATH, ventrix);
        if (withGuard) {
            std::filesystem::create_directories(folder.file("libexec/ventrix"));
            std::filesystem::copy_file(GUARD_PATH, folder.file("libexec/ventrix/ventrix-guard"));
        }
        writeText(file("fanwarden"),
                  "#!/bin/sh\n"
                  "HERE=$(dirname \"$0\")\n"
                  "echo \"start $*\" >> \"$HERE/runs\"\n"
                  "if [ \"$1\" = --set-constant ] && [ -e \"$HERE/slow-writes\" ]; then sleep 3; fi\n"
                  "refuse=no\n"
                  "if [ \"$1\" = --set-all-auto ] && [ -e \"$HERE/refuse-release\" ]; then\n"
                  "  first=$(cat \"$HERE/refuse-release\")\n"
                  "  releases=$(grep -c '^start --set-all-auto' \"$HERE/runs\")\n"
                  "  if [ -z \"$first\" ] || [ \"$releases\" -le \"$first\" ]; then refuse=yes; fi\n"
                  "fi\n"
                  "if [ $refuse = yes ]; then\n"
                  "  echo '{\"ok\": false}'\n"
                  "else\n"
                  "  \"" FANWARDEN_PATH "\" \"$@\"\n"
                  "fi\n"
                  "echo \"end $*\" >> \"$HERE/runs\"\n");
        std::filesystem::permissions(file("fanwarden"), std::filesystem::perms(0755));
    }

    std::string file(const std::string& name) const { return bin + "/" + name; }
    std::string runs() const { return readText(file("runs")); }
    // The runs logged with a line that starts with `start`.
    size_t count(const std::string& start) const {
        std::istringstream lines(runs());
        size_t found = 0;
        for (std::string line; std::getline(lines, line);)
            found += line.starts_with(start) ? 1 : 0;
        return found;
    }

    TempFolder folder;
    const std::string bin = folder.file("bin");
    const std::string ventrix = file("ventrix");
};

TEST_F(CrashGuardRun, WriteInFlightWhenVentrixDiesIsUndoneByTheGuard) {
    StandInEngine engine;
    writeText(engine.file("slow-writes"), "");
    auto ventrix = start(engine.ventrix);
    pid_t guard = -1;
    ASSERT_TRUE(eventually([&] { return (guard = guardOf(ventrix->pid())) > 0; }, kLimit));
    ASSERT_TRUE(eventually([&] { return engine.count("start --set-constant 0 ") == 1; }, kLimit))
        << engine.runs();

    // The write lands seconds after the guard's first release.
    ventrix->signal(SIGKILL);
    EXPECT_EQ(ventrix->waitForExit(kLimit), -SIGKILL);
    EXPECT_TRUE(reaped(guard));
    EXPECT_TRUE(eventually([&] { return engine.count("end --set-constant 0 ") == 1; }, kLimit));
    EXPECT_EQ(modeKeys(), "0000") << engine.runs();
}

TEST_F(CrashGuardRun, KilledGuardIsReplacedOnce) {
    StandInEngine engine;
    auto ventrix = startForced(engine.ventrix, {"--verbose"});
    pid_t first = -1;
    ASSERT_TRUE(eventually([&] { return (first = guardOf(ventrix->pid())) > 0; }, kLimit));
    ::kill(first, SIGKILL);
    const char* const notice = "ventrix: the crash guard ended; started a new one\n";
    EXPECT_TRUE(ventrix->waitForOutput(
        [&](const std::string&) { return ventrix->err().find(notice) != std::string::npos; }, kLimit))
        << ventrix->err();
    pid_t second = -1;
    ASSERT_TRUE(eventually([&] { return (second = guardOf(ventrix->pid(), first)) > 0; }, kLimit));

    ventrix->signal(SIGKILL);
    EXPECT_EQ(ventrix->waitForExit(kLimit), -SIGKILL);
    EXPECT_TRUE(fansShow("00")) << modeKeys();
    EXPECT_TRUE(reaped(second));
    // Said once, for the one guard lost.
    EXPECT_EQ(ventrix->err().find(notice), ventrix->err().rfind(notice));
}

TEST_F(CrashGuardRun, UnconfirmedReleaseAtQuitIsLeftToTheGuard) {
    StandInEngine engine;
    auto ventrix = startForced(engine.ventrix);
    pid_t guard = -1;
    ASSERT_TRUE(eventually([&] { return (guard = guardOf(ventrix->pid())) > 0; }, kLimit));
    writeText(engine.file("refuse-release"), "");

    ventrix->signal(SIGTERM);
    EXPECT_EQ(ventrix->waitForExit(kLimit), 1);
    EXPECT_NE(ventrix->err().find("did not confirm that the fans are back"), std::string::npos)
        << ventrix->err();
    // Not told of a clean quit, the guard tries again, and goes on trying while the engine
    // refuses: beyond the application's own two releases (through the queue, then last).
    const size_t releasesAtQuit = 2;
    EXPECT_TRUE(eventually([&] { return engine.count("start --set-all-auto") > releasesAtQuit + 1; }, kLimit))
        << engine.runs();
    std::filesystem::remove(engine.file("refuse-release"));
    EXPECT_EQ(exitStatus(guard), 0);
    EXPECT_EQ(modeKeys(), "0000") << engine.runs();
}

TEST_F(CrashGuardRun, WithoutItsGuardVentrixSaysSoAndGoesOn) {
    StandInEngine engine(false);
    auto ventrix = startForced(engine.ventrix);
    const char* const notice =
        "ventrix: cannot start the crash guard; fans forced when Ventrix dies stay forced\n";
    EXPECT_TRUE(ventrix->waitForOutput(
        [&](const std::string&) { return ventrix->err().find(notice) != std::string::npos; }, kLimit))
        << ventrix->err();
    ventrix->signal(SIGTERM);
    EXPECT_EQ(ventrix->waitForExit(kLimit), 0) << ventrix->err();
    EXPECT_EQ(modeKeys(), "0000");
}

// The guard program on its own, in a session of its own, for the application `engine.ventrix`,
// with descriptor 3 as `prepare` leaves it in the child and `extra` on top of its environment.
// Returns its exit status.
int runGuard(const StandInEngine& engine, const std::string& machine, const std::function<void()>& prepare,
             const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> texts{GUARD_PATH, engine.ventrix, ""};
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + engine.folder.path(),
                                         "FANWARDEN_SIMULATOR=" + machine};
    for (const auto& [name, value] : extra)
        environment.push_back(name + "=" + value);
    const auto pointers = [](std::vector<std::string>& words) {
        std::vector<char*> list;
        for (std::string& word : words)
            list.push_back(word.data());
        list.push_back(nullptr);
        return list;
    };
    const pid_t pid = ::fork();
    if (pid == 0) {
        texts[2] = std::to_string(::setsid());
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        ::close(null);
        prepare();
        ::close_range(4, ~0U, 0);
        auto argv = pointers(texts);
        auto envp = pointers(environment);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Descriptor 3 as the application would leave it, or as nobody should: the guard acts on a
// socket alone, and releases only when that socket does not carry the clean-quit byte.
TEST_F(CrashGuardRun, GuardProgramActsOnItsSocketAlone) {
    // The other end of a socket, closed after it wrote `said`.
    const auto socketSaying = [](std::string said) {
        return [said] {
            int ends[2];
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
            ::write(ends[1], said.data(), said.size());
            ::close(ends[1]);
            ::dup2(ends[0], 3);
        };
    };
    const std::string machineFile = machine;
    const struct {
        const char* name;
        std::function<void()> prepare;
        int status;
        size_t releases;
    } cases[] = {
        {"no descriptor 3", [] { ::close(3); }, 2, 0},
        {"a file", [machineFile] { ::dup2(::open(machineFile.c_str(), O_RDONLY), 3); }, 2, 0},
        {"a pipe's end",
         [] {
             int ends[2];
             ::pipe(ends);
             ::close(ends[1]);
             ::dup2(ends[0], 3);
         },
         2, 0},
        {"a socket the application closed", socketSaying(""), 0, 2},
        {"a socket with another byte", socketSaying("x"), 0, 2},
        {"a socket with beats, then another byte", socketSaying("fnx"), 0, 2},
        {"a socket with beats the application closed", socketSaying("nff"), 0, 2},
        {"a socket with the clean quit", socketSaying("q"), 0, 0},
        {"a socket with beats, then the clean quit", socketSaying("fnfq"), 0, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        StandInEngine engine;
        forceBothFans();

        EXPECT_EQ(runGuard(engine, machine, each.prepare), each.status);
        EXPECT_EQ(engine.count("start --set-all-auto"), each.releases) << engine.runs();
        EXPECT_EQ(engine.count("start"), each.releases) << engine.runs();
        EXPECT_EQ(modeKeys(), each.releases > 0 ? "0000" : "0101");
    }
}

// An application gone with its fans forced, and an engine that refuses the release for a while
// or for good: the guard tries again for a bounded time and tells the user how it ended.
TEST_F(CrashGuardRun, GuardProgramTellsWhetherTheFansWentBack) {
    const auto closedSocket = [] {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        ::close(ends[1]);
        ::dup2(ends[0], 3);
    };
    const struct {
        const char* name;
        const char* refused; // what `refuse-release` holds
        int status;
        const char* modes;
        std::vector<std::string> told;
    } cases[] = {
        {"the first two releases refused", "2", 0, "0000", {kStoppedText}},
        {"every release refused", "", 1, "0101", {kStoppedNotHandedBackText}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        NotificationBus notifications;
        ASSERT_TRUE(notifications.serving());
        StandInEngine engine;
        writeText(engine.file("refuse-release"), each.refused);
        forceBothFans();

        EXPECT_EQ(runGuard(engine, machine, closedSocket, notifications.environment()), each.status);
        EXPECT_EQ(modeKeys(), each.modes);
        EXPECT_GT(engine.count("start --set-all-auto"), 2u) << engine.runs();
        EXPECT_EQ(notifications.bodies(), each.told);
    }
}

// Stopped with its fans forced, ventrix watches no temperature: the guard hands the fans to the
// system, says so once and watches on. Resumed, ventrix takes them again; killed, it has them
// handed back as ever.
TEST_F(CrashGuardRun, StoppedVentrixHasItsFansHandedBackUntilItResumes) {
    NotificationBus notifications;
    ASSERT_TRUE(notifications.serving());
    StandInEngine engine;
    auto ventrix = startForced(engine.ventrix, {"--verbose"}, notifications.environment());
    pid_t guard = -1;
    ASSERT_TRUE(eventually([&] { return (guard = guardOf(ventrix->pid())) > 0; }, kLimit));
    // The guard learns that fans are forced from the beat of a poll that has reached the main
    // thread, as the line --verbose prints for it has.
    ASSERT_TRUE(ventrix->waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit))
        << ventrix->err();

    ventrix->signal(SIGSTOP);
    EXPECT_TRUE(fansShow("00")) << engine.runs();
    EXPECT_TRUE(eventually([&] { return !notifications.bodies().empty(); }, kLimit));
    // A whole silence more: nothing is released or said again.
    const size_t releases = engine.count("start --set-all-auto");
    std::this_thread::sleep_for(kSilenceLimit + 2s);
    EXPECT_EQ(engine.count("start --set-all-auto"), releases) << engine.runs();
    EXPECT_EQ(notifications.bodies(), std::vector<std::string>{kFrozenText});

    ventrix->signal(SIGCONT);
    EXPECT_TRUE(fansShow("01")) << engine.runs();
    ventrix->signal(SIGKILL);
    EXPECT_EQ(ventrix->waitForExit(kLimit), -SIGKILL);
    EXPECT_TRUE(fansShow("00")) << engine.runs();
    EXPECT_EQ(exitStatus(guard), 0);
    EXPECT_EQ(notifications.bodies(), (std::vector<std::string>{kFrozenText, kStoppedText}));
}

// Stopped with nothing forced by it, ventrix leaves nothing to hand back: fans another program
// forced stay as that program set them.
TEST_F(CrashGuardRun, StoppedVentrixThatForcedNothingIsLeftAlone) {
    NotificationBus notifications;
    ASSERT_TRUE(notifications.serving());
    writeText(home.file("config/Ventrix/settings.json"), R"({"active_preset": "Automatic"})");
    StandInEngine engine;
    auto ventrix = start(engine.ventrix, {"--verbose"}, notifications.environment());
    ASSERT_TRUE(ventrix->waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit))
        << ventrix->err();
    forceBothFans();
    const size_t releases = engine.count("start --set-all-auto");

    ventrix->signal(SIGSTOP);
    std::this_thread::sleep_for(kSilenceLimit + 3s);
    EXPECT_EQ(engine.count("start --set-all-auto"), releases) << engine.runs();
    EXPECT_EQ(modeKeys(), "0101");
    EXPECT_EQ(notifications.bodies(), std::vector<std::string>{});
    ventrix->signal(SIGCONT);
}

TEST(CrashGuardProgram, RefusesAnythingButAnApplicationAndASession) {
    const std::vector<std::vector<std::string>> lines{{},
                                                      {"/usr/bin/ventrix"},
                                                      {"/usr/bin/ventrix", "12x"},
                                                      {"ventrix", "1"},
                                                      {"/usr/bin/ventrix", "1", "2"}};
    for (const auto& line : lines) {
        VentrixProcess guard(GUARD_PATH, line, {});
        EXPECT_EQ(guard.waitForExit(kLimit), 2);
        EXPECT_NE(guard.err().find("usage: ventrix-guard APPLICATION SESSION"), std::string::npos)
            << guard.err();
    }
}

} // namespace
