#include "HeadlessApp.h"

#include "ApplicationServices.h"
#include "ControlActions.h"
#include "CrashGuard.h"
#include "FanHandback.h"
#include "PollLine.h"
#include "SimulatorProcess.h"

#include <csignal>
#include <cstdio>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr guint kPollIntervalMs = 1500;
const char* const kApplicationId = "com.halvane.Ventrix";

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
    FanHandback& handback;
    guint pollTimer = 0;
    bool quitting = false;
};

gboolean pollTick(gpointer data) {
    static_cast<Loop*>(data)->bridge.pollAsync();
    return G_SOURCE_CONTINUE;
}

// Runs on the main loop, not in the signal handler itself.
gboolean quitOnSignal(gpointer data) {
    Loop& state = *static_cast<Loop*>(data);
    if (state.quitting)
        return G_SOURCE_CONTINUE;
    state.quitting = true;
    if (state.pollTimer != 0) {
        g_source_remove(state.pollTimer);
        state.pollTimer = 0;
    }
    state.handback.releaseThen([&state] { g_main_loop_quit(state.loop); });
    return G_SOURCE_CONTINUE;
}

// The bus name makes this the one running instance and carries the remote commands. Without a
// session bus (a server) control runs all the same. False when another instance has the name.
bool ownBusName(GApplication* application) {
    GError* error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
        std::fprintf(stderr, "ventrix: remote control is off without a session bus (%s)\n", error->message);
        g_error_free(error);
        return true;
    }
    if (g_application_get_is_remote(application)) {
        std::fputs("ventrix: Ventrix is already running\n", stderr);
        return false;
    }
    return true;
}

} // namespace

HeadlessApp::HeadlessApp(Options options) : options_(std::move(options)) {}

int HeadlessApp::run() {
    // First of all, so the fans are guarded from the first write on.
    std::unique_ptr<CrashGuard> guard = CrashGuard::start(options_.engineEnvironment);
    // Started before the services' threads exist; stopped when this returns.
    std::optional<SimulatorProcess> simulator;
    if (!options_.animatedMachine.empty()) {
        simulator.emplace(options_.animatedMachine);
        if (!simulator->start())
            std::fprintf(stderr, "ventrix: cannot start %s; the simulated Mac stays as it is\n",
                         simulator->program().c_str());
    }

    ApplicationServices::Options services;
    services.engineEnvironment = options_.engineEnvironment;
    services.poster = std::make_shared<LinePoster>(options_.verbose);
    ApplicationServices::configure(std::move(services));
    ApplicationServices& app = ApplicationServices::shared();
    SMCEngineBridge& bridge = SMCEngineBridge::shared();
    if (options_.verbose)
        bridge.addStateObserver(
            [](const SMCEngineBridge::Snapshot& snapshot) { printLine(describePoll(snapshot)); });

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    FanHandback handback(bridge.queue(), app.engine, app.mainThread);
    Loop state{loop, bridge, handback};
    GApplication* application = g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
    auto actions = std::make_unique<ControlActions>(G_ACTION_MAP(application), bridge,
                                                    [&state] { quitOnSignal(&state); });
    bridge.addStateObserver([&actions](const SMCEngineBridge::Snapshot& snapshot) {
        if (actions)
            actions->update(snapshot.settings);
    });

    const bool alone = ownBusName(application);
    if (alone) {
        const guint interrupt = g_unix_signal_add(SIGINT, quitOnSignal, &state);
        const guint terminate = g_unix_signal_add(SIGTERM, quitOnSignal, &state);
        bridge.startInitialPresetIfNeeded();
        state.pollTimer = g_timeout_add(kPollIntervalMs, pollTick, &state);
        g_main_loop_run(loop);
        g_source_remove(interrupt);
        g_source_remove(terminate);
    }

    actions.reset();
    g_object_unref(application);
    g_main_loop_unref(loop);
    // The SMC keeps fan modes after we exit: releasing twice costs one engine run. A duplicate
    // releases too; the running instance writes its targets again at its next poll.
    handback.releaseNow();
    if (guard)
        guard->quitCleanly();
    return alone ? 0 : 1;
}
