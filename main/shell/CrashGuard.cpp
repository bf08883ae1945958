#include "CrashGuard.h"

#include "GuardSocket.h"
#include "support/ChildProcess.h"
#include "support/RunningProgram.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Relative to the application's folder, as built and as installed.
const char* const kGuardProgram = "../libexec/ventrix/ventrix-guard";
const char* const kGuardLost = "fans forced when Ventrix dies stay forced";
// Guards that end this soon after their start, this many times in a row, cannot run at all:
// starting yet another would only repeat it.
constexpr auto kShortGuardLife = 1s;
constexpr int kShortLivesInARow = 3;

} // namespace

CrashGuard::CrashGuard(std::map<std::string, std::string> engineEnvironment, bool verbose)
    : engineEnvironment_(std::move(engineEnvironment)), verbose_(verbose) {}

std::unique_ptr<CrashGuard> CrashGuard::start(const std::map<std::string, std::string>& engineEnvironment,
                                              bool verbose) {
    std::unique_ptr<CrashGuard> guard(new CrashGuard(engineEnvironment, verbose));
    if (!guard->spawn()) {
        std::fprintf(stderr, "ventrix: cannot start the crash guard; %s\n", kGuardLost);
        return nullptr;
    }
    return guard;
}

bool CrashGuard::spawn() {
    // The guard runs the engine this program would run, which it finds from this program's path.
    const std::string application = runningProgramPath();
    if (application.empty())
        return false;
    const std::string program = (std::filesystem::path(application).parent_path() / kGuardProgram).string();
    if (::access(program.c_str(), X_OK) != 0)
        return false;
    // A socket rather than a pipe: the clean-quit byte is sent without risking SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    std::vector<std::string> argvTexts{program, application, std::to_string(::getsid(0))};
    std::vector<std::string> envTexts = environmentFor(engineEnvironment_);
    std::vector<char*> argv = pointersTo(argvTexts);
    std::vector<char*> envp = pointersTo(envTexts);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Async-signal-safe calls only. Its own session, so a terminal's Ctrl+C or hang-up
        // reaches the application alone; no descriptor of the application but its socket end.
        ::setsid();
        if (ends[1] == kGuardDescriptor)
            ::fcntl(kGuardDescriptor, F_SETFD, 0);
        else
            ::dup2(ends[1], kGuardDescriptor);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        ::close_range(kGuardDescriptor + 1, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return false;
    }
    socket_ = ends[0];
    pid_ = pid;
    startedAt_ = std::chrono::steady_clock::now();
    // The guard never writes: its end closing, or anything arriving, means it is gone.
    lostWatch_ =
        g_unix_fd_add(socket_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onGuardLost, this);
    return true;
}

gboolean CrashGuard::onGuardLost(gint, GIOCondition, gpointer data) {
    auto* guard = static_cast<CrashGuard*>(data);
    guard->lostWatch_ = 0;
    ::close(guard->socket_);
    guard->socket_ = -1;
    // Reaped once it has fully ended; the main loop does it without waiting here.
    g_child_watch_add(
        guard->pid_, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
    const bool lived = std::chrono::steady_clock::now() - guard->startedAt_ >= kShortGuardLife;
    guard->shortLives_ = lived ? 0 : guard->shortLives_ + 1;
    if (guard->shortLives_ < kShortLivesInARow && guard->spawn()) {
        if (guard->verbose_)
            std::fputs("ventrix: the crash guard ended; started a new one\n", stderr);
    } else {
        std::fprintf(stderr, "ventrix: the crash guard ended and cannot be started again; %s\n", kGuardLost);
    }
    return G_SOURCE_REMOVE;
}

void CrashGuard::stopWatching() {
    if (lostWatch_ != 0) {
        g_source_remove(lostWatch_);
        lostWatch_ = 0;
    }
}

CrashGuard::~CrashGuard() {
    stopWatching();
    if (socket_ >= 0)
        ::close(socket_);
}

void CrashGuard::beat(bool fansForced) {
    if (socket_ < 0)
        return;
    // Never waits: a guard held still does not hold the main thread.
    const char word = fansForced ? kGuardBeatFansForced : kGuardBeatNothingForced;
    ::send(socket_, &word, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void CrashGuard::quitCleanly() {
    stopWatching();
    if (socket_ < 0)
        return;
    ::send(socket_, &kGuardCleanQuit, 1, MSG_NOSIGNAL);
    ::close(socket_);
    socket_ = -1;
}
