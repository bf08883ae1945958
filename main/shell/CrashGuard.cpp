#include "CrashGuard.h"

#include "support/ChildProcess.h"
#include "fanwarden/EngineRunner.h"
#include "SessionBus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int kWatchedDescriptor = 3;
constexpr char kCleanQuit = 'q';
const char* const kGuardArgument = "--crash-guard";
const char* const kEngineName = "fanwarden";
const char* const kStoppedText = "Ventrix stopped unexpectedly: fans returned to system control";
constexpr int kNotifyTimeoutMs = 5000;
// An engine run of the dead application ends by itself within this (the engine's alarm).
constexpr auto kEngineRunLimit = std::chrono::seconds(VENTRIX_ENGINE_RUN_LIMIT_SECONDS) + 2s;
constexpr auto kEngineRunCheck = 50ms;
// Guards that end this soon after their start, this many times in a row, cannot run at all:
// starting yet another would only repeat it.
constexpr auto kShortGuardLife = 1s;
constexpr int kShortLivesInARow = 3;

// A server without a desktop has no bus: the release itself is what counts.
void notifyUser() {
    GDBusConnection* bus = connectToRunningSessionBus();
    if (bus == nullptr)
        return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Ventrix", 0u, "com.halvane.Ventrix", "Ventrix", kStoppedText,
                      nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_object_unref(bus);
}

// Whether an engine run is still going in the session: the application's own runs stay in its
// session, in process groups of their own. Their parent is gone, so the name is what tells them.
bool engineRunsIn(pid_t session) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat))
            continue;
        // "pid (comm) state ppid pgrp session ...", where comm may hold spaces and parentheses.
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        char state = 0;
        long parent = 0, group = 0, itsSession = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &parent, &group, &itsSession) !=
            4)
            continue;
        if (stat.compare(open + 1, close - open - 1, kEngineName) == 0 && state != 'Z' &&
            itsSession == session)
            return true;
    }
    return false;
}

// The guard's release may come before a write the application had started: it waits until
// no run of the application's is left, or until any run must have ended, and releases again.
void waitOutEngineRuns(pid_t session, std::chrono::steady_clock::time_point deadline) {
    while (engineRunsIn(session) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kEngineRunCheck);
}

} // namespace

CrashGuard::CrashGuard(std::map<std::string, std::string> engineEnvironment, bool verbose)
    : engineEnvironment_(std::move(engineEnvironment)), verbose_(verbose) {}

std::unique_ptr<CrashGuard> CrashGuard::start(const std::map<std::string, std::string>& engineEnvironment,
                                              bool verbose) {
    std::unique_ptr<CrashGuard> guard(new CrashGuard(engineEnvironment, verbose));
    if (!guard->spawn())
        return nullptr;
    return guard;
}

bool CrashGuard::spawn() {
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error)
        return false;
    // A socket rather than a pipe: the clean-quit byte is sent without risking SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    std::vector<std::string> argvTexts{program, kGuardArgument, std::to_string(::getsid(0))};
    std::vector<std::string> envTexts = environmentFor(engineEnvironment_);
    std::vector<char*> argv = pointersTo(argvTexts);
    std::vector<char*> envp = pointersTo(envTexts);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Async-signal-safe calls only. Its own session, so a terminal's Ctrl+C or hang-up
        // reaches the application alone; no descriptor of the application but its socket end.
        ::setsid();
        if (ends[1] == kWatchedDescriptor)
            ::fcntl(kWatchedDescriptor, F_SETFD, 0);
        else
            ::dup2(ends[1], kWatchedDescriptor);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        ::close_range(kWatchedDescriptor + 1, ~0U, 0);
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
        std::fputs("ventrix: the crash guard ended and cannot be started again; "
                   "fans forced when Ventrix dies stay forced\n",
                   stderr);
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

void CrashGuard::quitCleanly() {
    stopWatching();
    if (socket_ < 0)
        return;
    ::send(socket_, &kCleanQuit, 1, MSG_NOSIGNAL);
    ::close(socket_);
    socket_ = -1;
}

int CrashGuard::watch(pid_t session) {
    // Without the application's socket there is nothing to guard, and nothing may be released.
    struct stat status;
    if (::fstat(kWatchedDescriptor, &status) != 0 || !S_ISSOCK(status.st_mode))
        return 2;
    // The application's own quit (a terminal, a service manager stopping the group) must not
    // end the guard before the application has said how it went.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    char byte = 0;
    ssize_t count = 0;
    do {
        count = ::recv(kWatchedDescriptor, &byte, 1, 0);
    } while (count < 0 && errno == EINTR);
    if (count == 1 && byte == kCleanQuit)
        return 0;
    const auto lastRunEnds = std::chrono::steady_clock::now() + kEngineRunLimit;
    EngineRunner engine;
    engine.restoreAllFansToAutomatic();
    notifyUser();
    // A write the application started may land after that release; the last word is ours.
    waitOutEngineRuns(session, lastRunEnds);
    engine.restoreAllFansToAutomatic();
    return 0;
}
