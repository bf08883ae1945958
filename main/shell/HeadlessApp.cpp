#include "HeadlessApp.h"

#include "ApplicationServices.h"
#include "PollLine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <glib.h>
#include <memory>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr guint kPollIntervalMs = 1500;
// Each of these ends the loop with every fan handed back.
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set once standard output is gone (a reader such as `head` left): printing stops, the
// control loop goes on.
std::atomic<bool> outputClosed{false};

// Whole lines only, flushed at once: a reader on a pipe sees each poll as it happens.
void printLine(const std::string& text) {
    if (outputClosed)
        return;
    const std::string line = text + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        outputClosed = true;
}

// Without a desktop there is nobody to notify; with --verbose the notification becomes a line.
class LinePoster : public NotificationPoster {
  public:
    explicit LinePoster(bool verbose) : verbose_(verbose) {}
    void postNotification(const std::string& title, const std::string& body) override {
        if (verbose_)
            printLine("Notification: " + title + " - " + body);
    }

  private:
    bool verbose_;
};

struct Loop {
    GMainLoop* loop;
    SMCEngineBridge& bridge;
    guint pollTimer = 0;
    bool quitting = false;
};

gboolean pollTick(gpointer data) {
    static_cast<Loop*>(data)->bridge.pollAsyncCoalesced();
    return G_SOURCE_CONTINUE;
}

// Runs on the main loop when a quit signal arrives. The release runs right after the
// engine run in progress and ends the queue's work, so no later write can undo it; the loop
// quits once it is done. Further signals meanwhile change nothing.
gboolean quitOnSignal(gint fd, GIOCondition, gpointer data) {
    signalfd_siginfo received;
    while (::read(fd, &received, sizeof received) == sizeof received) {
    }
    Loop& state = *static_cast<Loop*>(data);
    if (state.quitting)
        return G_SOURCE_CONTINUE;
    state.quitting = true;
    if (state.pollTimer != 0) {
        g_source_remove(state.pollTimer);
        state.pollTimer = 0;
    }
    state.bridge.restoreAllFansAndFinish([&state] { g_main_loop_quit(state.loop); });
    return G_SOURCE_CONTINUE;
}

// The quit signals are blocked in every thread and read from a descriptor instead, so none
// can end the process by itself, not even while the fans are being handed back. Must run
// before any thread starts, as threads inherit the mask.
int quitSignalDescriptor() {
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int number : kQuitSignals)
        sigaddset(&quitSignals, number);
    ::pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    return ::signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

HeadlessApp::HeadlessApp(Options options) : options_(std::move(options)) {}

int HeadlessApp::run() {
    // A closed output must not end the process with the fans still forced.
    std::signal(SIGPIPE, SIG_IGN);
    const int signals = quitSignalDescriptor();
    ApplicationServices::configure(
        {options_.engineEnvironment, std::make_shared<LinePoster>(options_.verbose)});
    ApplicationServices& app = ApplicationServices::shared();
    SMCEngineBridge& bridge = SMCEngineBridge::shared();
    if (options_.verbose)
        bridge.addStateObserver(
            [](const SMCEngineBridge::Snapshot& snapshot) { printLine(describePoll(snapshot)); });

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Loop state{loop, bridge};
    const guint signalWatch = signals >= 0 ? g_unix_fd_add(signals, G_IO_IN, quitOnSignal, &state) : 0;

    bridge.startInitialPresetIfNeeded();
    state.pollTimer = g_timeout_add(kPollIntervalMs, pollTick, &state);
    g_main_loop_run(loop);

    // The SMC keeps fan modes after we exit: releasing twice costs one engine run. The quit
    // signals stay blocked, so one arriving now cannot cut it short.
    app.engine.restoreAllFansToAutomatic();
    if (signalWatch != 0)
        g_source_remove(signalWatch);
    if (signals >= 0)
        ::close(signals);
    g_main_loop_unref(loop);
    return 0;
}
