// ventrix-guard APPLICATION SESSION: the crash guard of a running ventrix. The SMC keeps a forced
// fan forced after its controller is gone, so this waits in one blocking read on descriptor 3,
// whose other end only the application holds. Unless the application says it quit cleanly, it
// hands every fan back through the engine the application ran, and tells the user.
// APPLICATION is the application's program file, which places that engine; SESSION is the
// application's session, where its engine runs live.
#include "GuardSocket.h"
#include "SessionBus.h"
#include "fanwarden/EngineRunner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kUsageError = 2;
const char* const kEngineName = "fanwarden";
const char* const kStoppedText = "Ventrix stopped unexpectedly: fans returned to system control";
constexpr int kNotifyTimeoutMs = 5000;
// An engine run of the dead application ends by itself within this (the engine's alarm).
constexpr auto kEngineRunLimit = std::chrono::seconds(VENTRIX_ENGINE_RUN_LIMIT_SECONDS) + 2s;
constexpr auto kEngineRunCheck = 50ms;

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

bool isSessionId(const std::string& text) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] != '/' || !isSessionId(argv[2])) {
        std::fputs("usage: ventrix-guard APPLICATION SESSION (started by ventrix, never by hand)\n", stderr);
        return kUsageError;
    }
    // Without the application's socket there is nothing to guard, and nothing may be released.
    struct stat status;
    if (::fstat(kGuardDescriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        std::fputs("ventrix-guard: descriptor 3 is not the application's socket\n", stderr);
        return kUsageError;
    }
    const pid_t session = static_cast<pid_t>(std::atol(argv[2]));
    // The application's own quit (a terminal, a service manager stopping the group) must not
    // end the guard before the application has said how it went.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    char byte = 0;
    ssize_t count = 0;
    do {
        count = ::recv(kGuardDescriptor, &byte, 1, 0);
    } while (count < 0 && errno == EINTR);
    if (count == 1 && byte == kGuardCleanQuit)
        return 0;
    const auto lastRunEnds = std::chrono::steady_clock::now() + kEngineRunLimit;
    EngineRunner::Options options;
    options.executablePath = argv[1];
    EngineRunner engine(std::move(options));
    engine.restoreAllFansToAutomatic();
    notifyUser();
    // A write the application started may land after that release; the last word is ours.
    waitOutEngineRuns(session, lastRunEnds);
    engine.restoreAllFansToAutomatic();
    return 0;
}
