#include "CrashGuard.h"

#include "engine/ChildProcess.h"
#include "engine/EngineRunner.h"
#include "SessionBus.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWatchedDescriptor = 3;
constexpr char kCleanQuit = 'q';
const char* const kGuardArgument = "--crash-guard";
const char* const kStoppedText = "Ventrix stopped unexpectedly: fans returned to system control";
constexpr int kNotifyTimeoutMs = 5000;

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

} // namespace

std::unique_ptr<CrashGuard> CrashGuard::start(const std::map<std::string, std::string>& engineEnvironment) {
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error)
        return nullptr;
    // A socket rather than a pipe: the clean-quit byte is sent without risking SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    std::vector<std::string> argvTexts{program, kGuardArgument};
    std::vector<std::string> envTexts = environmentFor(engineEnvironment);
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
        return nullptr;
    }
    return std::unique_ptr<CrashGuard>(new CrashGuard(ends[0]));
}

CrashGuard::~CrashGuard() {
    if (socket_ >= 0)
        ::close(socket_);
}

void CrashGuard::quitCleanly() {
    if (socket_ < 0)
        return;
    ::send(socket_, &kCleanQuit, 1, MSG_NOSIGNAL);
    ::close(socket_);
    socket_ = -1;
}

int CrashGuard::watch() {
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
    EngineRunner engine;
    engine.restoreAllFansToAutomatic();
    notifyUser();
    return 0;
}
