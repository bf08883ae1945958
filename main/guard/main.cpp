// ventrix-guard APPLICATION SESSION: the crash guard of a running ventrix. The SMC keeps a forced
// fan forced after its controller is gone, so this waits on descriptor 3, whose other end only
// the application holds. Unless the application says it quit cleanly, it hands every fan back
// through the engine the application ran, and tells the user how that went. The application
// beats after each poll; while a fan it forced may still be forced, beats that stop mean it is
// stopped or stuck, with nobody watching the temperatures: the fans go back to the system then
// too, and the guard watches on.
// APPLICATION is the application's program file, which places that engine; SESSION is the
// application's session, where its engine runs live.
#include "ApplicationSocket.h"
#include "GuardSocket.h"
#include "RetriedRelease.h"
#include "SessionBus.h"
#include "fanwarden/EngineRunner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr int kNotHandedBack = 1;
constexpr int kUsageError = 2;
const char* const kEngineName = "fanwarden";
const char* const kStoppedText = "Ventrix stopped unexpectedly: fans returned to system control";
const char* const kStoppedNotHandedBackText =
    "Ventrix stopped unexpectedly and could not return the fans to system control";
const char* const kFrozenText = "Ventrix stopped responding: fans returned to system control";
const char* const kFrozenNotHandedBackText =
    "Ventrix stopped responding and could not return the fans to system control";
// Beats come every 1.5 s; this much silence while fans are forced is a stopped application.
// The steady clock stands still while the machine sleeps, so a sleep is no silence.
constexpr auto kSilenceLimit = 10s;
constexpr int kNotifyTimeoutMs = 5000;
// An engine run of the dead application ends by itself within this (the engine's alarm).
constexpr auto kEngineRunLimit = std::chrono::seconds(VENTRIX_ENGINE_RUN_LIMIT_SECONDS) + 2s;
constexpr auto kEngineRunCheck = 50ms;

// A server without a desktop has no bus: the release itself is what counts.
void notifyUser(const char* text) {
    GDBusConnection* bus = connectToRunningSessionBus();
    if (bus == nullptr)
        return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Ventrix", 0u, "com.halvane.Ventrix", "Ventrix", text, nullptr,
                      nullptr, -1),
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

// Follows the application until it quits cleanly (true) or is gone (false). Each silence while
// fans are forced hands them back, and is told once; the next beat ends it, and a resumed
// application takes its fans again at its next poll.
bool followApplication(EngineRunner& engine) {
    ApplicationSocket application(kGuardDescriptor);
    std::optional<RetriedRelease> silenceRelease;
    for (;;) {
        std::optional<std::chrono::steady_clock::time_point> due;
        if (application.fansForced())
            due = silenceRelease ? silenceRelease->due() : application.lastBeat() + kSilenceLimit;
        switch (application.next(due)) {
        case ApplicationSocket::Word::CleanQuit:
            return true;
        case ApplicationSocket::Word::Gone:
            return false;
        case ApplicationSocket::Word::Beat:
            silenceRelease.reset();
            break;
        case ApplicationSocket::Word::Silence:
            if (!silenceRelease)
                silenceRelease.emplace(engine);
            silenceRelease->attempt();
            if (!silenceRelease->due())
                notifyUser(silenceRelease->confirmed() ? kFrozenText : kFrozenNotHandedBackText);
            break;
        }
    }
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
    EngineRunner::Options options;
    options.executablePath = argv[1];
    EngineRunner engine(std::move(options));
    if (followApplication(engine))
        return 0;
    const auto now = std::chrono::steady_clock::now();
    const auto lastRunEnds = now + kEngineRunLimit;
    const auto giveUpAt = now + RetriedRelease::kTryFor;
    const bool handedBack = RetriedRelease(engine, giveUpAt).finish();
    notifyUser(handedBack ? kStoppedText : kStoppedNotHandedBackText);
    // A write the application started may land after that release; the last word is ours.
    waitOutEngineRuns(session, lastRunEnds);
    const bool stillHandedBack = RetriedRelease(engine, giveUpAt).finish();
    if (stillHandedBack != handedBack)
        notifyUser(stillHandedBack ? kStoppedText : kStoppedNotHandedBackText);
    return stillHandedBack ? 0 : kNotHandedBack;
}
