#include "headless/HeadlessApp.h"

#include "ApplicationServices.h"
#include "ControlActions.h"
#include "CrashGuard.h"
#include "FanHandback.h"
#include "headless/PollLine.h"
#include "QuitSignals.h"
#include "support/SimulatorProcess.h"
#include "UPowerPowerSource.h"

#include <cstdio>
#include <gio/gio.h>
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
    static_cast<Loop*>(data)->bridge.pollAsyncCoalesced();
    return G_SOURCE_CONTINUE;
}

// Runs on the main loop when a quit signal arrives (or the quit action). The release runs right
// after the engine run in progress and ends the queue's work, so no later write can undo it;
// the loop quits once it is done. Further signals meanwhile change nothing.
void quitLoop(Loop& state) {
    if (state.quitting)
        return;
    state.quitting = true;
    if (state.pollTimer != 0) {
        g_source_remove(state.pollTimer);
        state.pollTimer = 0;
    }
    state.handback.releaseThen([&state] { g_main_loop_quit(state.loop); });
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
    Loop* running = nullptr;
    const QuitSignals signals([&running] {
        if (running != nullptr)
            quitLoop(*running);
    });
    // A duplicate learns it first and goes: it starts no guard and no simulator, writes no
    // metrics and touches no fan of the running instance's.
    GApplication* application = g_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS);
    if (!ownBusName(application)) {
        g_object_unref(application);
        return 1;
    }
    // Before the first write, so the fans are guarded from then on.
    std::unique_ptr<CrashGuard> guard = CrashGuard::start(options_.engineEnvironment, options_.verbose);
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
    services.powerSource = std::make_shared<UPowerPowerSource>(options_.verbose);
    services.metricsFile = options_.metricsFile;
    services.hwmonRoot = options_.hwmonRoot;
    ApplicationServices::configure(std::move(services));
    ApplicationServices& app = ApplicationServices::shared();
    SMCEngineBridge& bridge = SMCEngineBridge::shared();
    bridge.addStateObserver([&guard, &bridge](const SMCEngineBridge::Snapshot&) {
        if (guard)
            guard->beat(bridge.owesFanRelease());
    });
    if (options_.verbose)
        bridge.addStateObserver(
            [](const SMCEngineBridge::Snapshot& snapshot) { printLine(describePoll(snapshot)); });

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    FanHandback handback(bridge, app.engine);
    Loop state{loop, bridge, handback};
    // Exported as they are added: the bus name is ours already.
    auto actions = std::make_unique<ControlActions>(G_ACTION_MAP(application), bridge, app.commands,
                                                    [&state] { quitLoop(state); });
    bridge.addStateObserver([&actions](const SMCEngineBridge::Snapshot& snapshot) {
        if (actions)
            actions->update(snapshot.settings);
    });

    running = &state;
    app.startControl();
    state.pollTimer = g_timeout_add(kPollIntervalMs, pollTick, &state);
    g_main_loop_run(loop);
    running = nullptr;

    actions.reset();
    g_object_unref(application);
    g_main_loop_unref(loop);
    // The SMC keeps fan modes after we exit: releasing twice costs one engine run. The quit
    // signals stay blocked, so one arriving now cannot cut it short.
    handback.releaseNow();
    // The fans come first; then what a failed save left unsaved gets one more try.
    const bool saved = app.saveUnsavedAtQuit();
    if (!handback.handedBack()) {
        // The guard sees us go without a clean quit and releases again.
        std::fputs(FanHandback::failureMessage, stderr);
        return 1;
    }
    if (guard)
        guard->quitCleanly();
    if (app.metricsFile)
        app.metricsFile->removeFile();
    return saved ? 0 : 1;
}
