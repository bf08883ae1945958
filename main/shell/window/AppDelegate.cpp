#include "window/AppDelegate.h"

#include "ApplicationServices.h"
#include "BundledResources.h"
#include "LibnotifyPoster.h"
#include "LogindWakeSource.h"
#include "ModalAlert.h"
#include "QuitSignals.h"
#include "UPowerPowerSource.h"
#include "desktop/SimulatedMachineNote.h"
#include "desktop/TopBarHostNotice.h"
#include "headless/PollLine.h"
#include "settings/StateFile.h"
#include "support/RunningProgram.h"
#include "tray/TrayStatusItem.h"
#include "window/DialogDismissal.h"
#include "window/PlatformDesktopServices.h"

#include <chrono>
#include <filesystem>
#include <gio/gdesktopappinfo.h>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kPollInterval{1500};

AppDelegate* self(gpointer data) {
    return static_cast<AppDelegate*>(data);
}

// True when the installed desktop entry runs this very program: the applications menu is then a way back.
bool listedInApplicationsMenu(const std::string& program) {
    GDesktopAppInfo* entry =
        g_desktop_app_info_new((std::string(AppDelegate::applicationId) + ".desktop").c_str());
    if (!entry)
        return false;
    const char* executable = g_app_info_get_executable(G_APP_INFO(entry));
    gchar* found = executable ? g_find_program_in_path(executable) : nullptr;
    std::error_code error;
    const bool same = found && std::filesystem::equivalent(found, program, error);
    g_free(found);
    g_object_unref(entry);
    return same;
}

// The boolean settings each "toggle-..." action inverts.
struct SettingToggle {
    const char* action;
    bool VentrixSettings::*field;
};

constexpr SettingToggle kToggles[] = {
    {"toggle-show-menubar", &VentrixSettings::showMenubar},
    {"toggle-topbar-icon", &VentrixSettings::topbarShowIcon},
    {"toggle-topbar-rpm", &VentrixSettings::topbarShowRpm},
    {"toggle-topbar-temp", &VentrixSettings::topbarShowTemp},
    {"toggle-topbar-monochrome", &VentrixSettings::topbarMonochrome},
    {"toggle-topbar-two-line", &VentrixSettings::topbarTwoLine},
    {"toggle-topbar-hover-spin", &VentrixSettings::topbarHoverSpin},
    {"toggle-fahrenheit", &VentrixSettings::useFahrenheit},
};

const SettingToggle* toggleNamed(const std::string& action) {
    for (const SettingToggle& toggle : kToggles)
        if (action == toggle.action)
            return &toggle;
    return nullptr;
}

void callIfSet(const std::function<void()>& service) {
    if (service)
        service();
}

void setActionState(GtkApplication* application, const char* name, GVariant* state) {
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(application), name);
    if (action != nullptr)
        g_simple_action_set_state(G_SIMPLE_ACTION(action), state); // no-op when equal
    else
        g_variant_unref(g_variant_ref_sink(state));
}

// The desktop's installed icon when there is one, else the one compiled into the program.
void applyApplicationIcon() {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), AppDelegate::applicationId)) {
        gtk_window_set_default_icon_name(AppDelegate::applicationId);
        return;
    }
    registerBundledResources();
    const std::string resource = std::string(kBundledResourcePath) + AppDelegate::applicationId + ".svg";
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), nullptr);
    if (icon == nullptr)
        return;
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

} // namespace

AppDelegate::AppDelegate(Options options)
    : options_(std::move(options)), desktop_(platformDesktopServices()),
      // The copy relaunched after a move takes the bus name over from the one that moved it.
      application_(gtk_application_new(applicationId, options_.moved ? G_APPLICATION_REPLACE
                                                                     : G_APPLICATION_ALLOW_REPLACEMENT)) {
    // The simulated Mac needs no privilege, and the installed engine would drive the real fans.
    if (options_.simulate)
        desktop_.ensureEngineInstalled = nullptr;
    g_object_set(application_, "register-session", TRUE, nullptr);
    g_signal_connect(application_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(application_, "name-lost", G_CALLBACK(onNameLost), this);
    // The session is about to end and will stop us without a quit of ours: no open dialog may
    // hold the main loop then.
    g_signal_connect(application_, "query-end", G_CALLBACK(+[](GtkApplication*) { closeOpenDialogs(); }),
                     nullptr);
}

AppDelegate::~AppDelegate() {
    // Its actions leave the application before the application goes.
    controlActions_.reset();
    g_object_unref(application_);
}

int AppDelegate::run() {
    // A second start only hands its activation to the running instance: it writes no fan, so
    // it needs no guard and owes no release.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        g_printerr("ventrix: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    if (!g_application_get_is_remote(G_APPLICATION(application_)))
        // Before the first write, so the fans are guarded from then on.
        guard_ = CrashGuard::start(options_.engineEnvironment, options_.verbose);
    const QuitSignals signals([this] { quitApp(); });
    char programName[] = "ventrix";
    char* arguments[] = {programName, nullptr};
    const int status = g_application_run(G_APPLICATION(application_), 1, arguments);
    const bool handedBack = applicationWillTerminate();
    // The fans come first; then what a failed save left unsaved gets one more try.
    const bool saved = !handback_ || services_->saveUnsavedAtQuit();
    if (!handedBack) {
        // The guard sees us go without a clean quit and releases again.
        g_printerr("%s", FanHandback::failureMessage);
        return 1;
    }
    if (guard_)
        guard_->quitCleanly();
    if (handback_ && services_->metricsFile)
        services_->metricsFile->removeFile();
    return saved ? status : 1;
}

void AppDelegate::onActivate(GApplication*, gpointer data) {
    if (self(data)->launched_)
        self(data)->applicationShouldHandleReopen();
    else
        self(data)->applicationDidFinishLaunching();
}

// A moved copy has taken over: this one quits as if asked to.
gboolean AppDelegate::onNameLost(GApplication*, gpointer data) {
    self(data)->quitApp();
    return TRUE;
}

void AppDelegate::applicationDidFinishLaunching() {
    launched_ = true;
    // Keeps the application running with its window hidden.
    g_application_hold(G_APPLICATION(application_));
    applyApplicationIcon();

    if (!options_.animatedMachine.empty()) {
        simulator_.emplace(options_.animatedMachine);
        if (!simulator_->start())
            g_printerr("ventrix: cannot start %s; the simulated Mac stays as it is\n", simulator_->program().c_str());
    }

    ApplicationServices::configure({options_.engineEnvironment, std::make_shared<LibnotifyPoster>(),
                                    std::make_shared<LogindWakeSource>(), desktop_.makeHotkeys,
                                    desktop_.loginItems, desktop_.presetDialogs,
                                    std::make_shared<UPowerPowerSource>(options_.verbose),
                                    options_.metricsFile, options_.hwmonRoot});
    services_ = &ApplicationServices::shared();
    ApplicationServices& services = *services_;
    SMCEngineBridge& bridge = services.bridge;
    handback_ = std::make_unique<FanHandback>(bridge, services.engine);
    desktop_.exportPresets = [&services] { services.presetFiles.exportWithPanel(); };
    desktop_.importPresets = [&services] { services.presetFiles.importWithPanel(); };
    messages_ = std::make_unique<DashboardMessages>(bridge, services.commands, desktop_);
    callIfSet(desktop_.scheduleBackgroundUpdateCheck);
    if (!desktop_.offerMoveToApplications) {
        finishLaunching();
        return;
    }
    // The main loop runs while polkit asks for the password of a move; launching goes on after.
    desktop_.offerMoveToApplications(options_.moved, [this](bool stop) {
        if (quitting_)
            return;
        if (stop) {
            // The moved copy runs from now on; nothing more is built here.
            g_application_quit(G_APPLICATION(application_));
            return;
        }
        finishLaunching();
    });
}

void AppDelegate::finishLaunching() {
    ApplicationServices& services = *services_;
    SMCEngineBridge& bridge = services.bridge;
    // Polls go on while polkit asks; the one after the installation shows its outcome.
    if (desktop_.ensureEngineInstalled)
        desktop_.ensureEngineInstalled([this] {
            if (!quitting_)
                services_->bridge.pollAsync();
        });
    // Asked to quit while a prompt above was open: the release is under way, nothing more is built.
    if (quitting_)
        return;

    installActions();
    mainMenu_ = std::make_unique<MainMenu>(application_);
    auto trayItem =
        std::make_unique<TrayStatusItem>(G_ACTION_GROUP(application_), bridge.publishedSettings()->settings,
                                         options_.verbose, simulatedMachineNote(options_.simulatedMachine));
    TrayStatusItem* tray = trayItem.get();
    trayItem_ = std::move(trayItem);

    window_ = std::make_unique<VentrixWindow>(application_, StateFile(DataFolder::forCurrentUser()));
    window_->setTitle(windowTitle(""));
    tray->onHostChange([this](bool hosted) { showTopBarHostNotice(!hosted); });
    mainMenu_->showFullNamesIn(GTK_WIDGET(window_->window()));

    DashboardView::Handlers page;
    page.message = [this](const JsonValue& body) {
        if (!quitting_)
            messages_->handle(body);
    };
    page.loaded = [this] { dashboardDidLoad(); };
    page.note = [this](const std::string& line) {
        if (options_.verbose)
            g_printerr("ventrix: %s\n", line.c_str());
    };
    page.place = [this](WebKitWebView* view) { window_->setContent(view); };
    page.pageStart = [this] { return dashboardStartScript(); };
    webView_ = std::make_unique<DashboardView>(window_->window(), std::move(page), options_.pageRestSeconds);
    applyAppearance(bridge.publishedSettings()->settings.theme);
    g_signal_connect_swapped(window_->window(), "show",
                             G_CALLBACK(+[](gpointer data) { self(data)->pushLatestStateIfHeldBack(); }), this);

    bridge.addStateObserver([this](const StateSnapshot&) {
        if (guard_)
            guard_->beat(services_->bridge.owesFanRelease());
    });
    bridge.addStateObserver([this](const StateSnapshot& snapshot) { handleStateDidChange(snapshot); });
    if (options_.verbose)
        bridge.addStateObserver([](const StateSnapshot& snapshot) { printLine(describePoll(snapshot)); });
    const bool startMinimized = bridge.publishedSettings()->settings.startMinimized;
    webView_->loadDashboard(!startMinimized);

    if (services.hotkeys)
        services.hotkeys->syncWithSettings();
    services_->startControl();
    if (!startMinimized)
        window_->present();

    // Timed on the queue, so the main thread wakes only for each poll's outcome.
    bridge.startPolling(kPollInterval);
}

void AppDelegate::dashboardDidLoad() {
    if (quitting_)
        return;
    // A page loaded again is current at once.
    pageMissedAState_ = pageMissedAState_ || polled_;
    pushLatestStateIfHeldBack();
    services_->bridge.pollAsync();
}

// What the page reads at each load before its own scripts run: before the first state, so the
// page never offers an installation that is not there, and that state when there is one.
// "Ventrix - Thermal & Fan Controller (MacBookPro16,1)", marked when the Mac is simulated.
std::string AppDelegate::windowTitle(const std::string& hwModel) const {
    std::string title = VentrixWindow::baseTitle;
    if (!hwModel.empty())
        title += " (" + hwModel + ")";
    if (!options_.simulatedMachine.empty())
        title += " - " + simulatedMachineNote(options_.simulatedMachine);
    return title;
}

std::string AppDelegate::dashboardStartScript() const {
    std::string start;
    if (!options_.simulatedMachine.empty())
        start +=
            "window.ventrixSimulatedMachine = " + nlohmann::json(options_.simulatedMachine).dump() + ";\n";
    if (!desktop_.ensureEngineInstalled)
        start += "window.ventrixEngineInstallable = false;\n";
    if (polled_)
        start += "window.ventrixInitialState = " + services_->bridge.latestSnapshot()->toCompactJson() + ";\n";
    return start;
}

// Without a host for the top-bar item (stock GNOME has none), closing the window would leave no
// visible way back: the window says so until the user dismisses it, once for good.
void AppDelegate::showTopBarHostNotice(bool missing) {
    static constexpr const char* kDismissedKey = "VentrixTopBarHostNoticeDismissed";
    if (!window_)
        return;
    const StateFile state(DataFolder::forCurrentUser());
    if (!missing || state.read(kDismissedKey) == "true") {
        window_->hideNotice();
        return;
    }
    const std::string program = runningProgramPath();
    window_->showNotice(topBarHostNotice(program, listedInApplicationsMenu(program)),
                        [] { StateFile(DataFolder::forCurrentUser()).write(kDismissedKey, "true"); });
}

// A second launch or the desktop's activation: the window comes forward even when it is
// already shown behind others.
void AppDelegate::applicationShouldHandleReopen() {
    showWindow();
}

bool AppDelegate::applicationWillTerminate() {
    if (window_)
        window_->saveGeometry();
    if (services_)
        services_->bridge.stopPolling();
    if (handback_) {
        if (services_->hotkeys)
            services_->hotkeys->unregisterHotkeys();
        handback_->releaseNow();
        return handback_->handedBack();
    }
    // A second instance, or one that quit before it launched, never built the bridge and so
    // never wrote a fan.
    return true;
}

void AppDelegate::handleStateDidChange(const StateSnapshot& snapshot) {
    polled_ = true;
    const auto published = services_->bridge.publishedSettings();
    if (!snapshot.hwModel.empty())
        window_->setTitle(windowTitle(snapshot.hwModel));
    applyAppearance(snapshot.settings.theme);
    refreshActionStates(published->settings);
    if (trayItem_)
        trayItem_->update(snapshot, *published);
    mainMenu_->rebuildPresetsTopMenu(published->customPresetNames, published->settings.activePreset,
                                     published->settings.useFahrenheit);
    // A hidden page is drawn by nobody: it gets the latest state when the window shows again,
    // and a page still loading gets it once loaded.
    if (webView_->isReady() && gtk_widget_get_visible(GTK_WIDGET(window_->window())))
        webView_->pushState(snapshot.toCompactJson());
    else
        pageMissedAState_ = true;
}

void AppDelegate::pushLatestStateIfHeldBack() {
    if (!pageMissedAState_ || !webView_ || !webView_->isReady() ||
        !gtk_widget_get_visible(GTK_WIDGET(window_->window())))
        return;
    pageMissedAState_ = false;
    webView_->pushState(services_->bridge.latestSnapshot()->toCompactJson());
}

// Only "light" is light. The dashboard theme is the main window's alone: the other windows
// follow the desktop's own preference.
// Everything of ours follows the dashboard's theme, whatever the desktop prefers: the window and
// its menu bar, About and the manual, every GTK dialog and the page's own pop-up lists.
void AppDelegate::applyAppearance(const std::string& theme) {
    const gboolean dark = theme != "light";
    GtkSettings* settings = gtk_settings_get_default();
    gboolean preferred = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferred, nullptr);
    if (preferred != dark)
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    if (window_)
        window_->setDarkChrome(theme != "light");
    if (webView_)
        webView_->setDark(theme != "light");
}

void AppDelegate::showWindow() {
    if (window_)
        webView_->presentWhenReady([this] { window_->present(); });
}

void AppDelegate::quitApp() {
    if (quitting_)
        return;
    quitting_ = true;
    // An open dialog runs a main loop of its own, which would hold the quit until a person
    // answers it: each one is cancelled, now and until the end.
    closeDialogsUntilExit();
    // Nothing may queue work behind the release: no menu, key or bus action, no page message.
    gchar** actions = g_action_group_list_actions(G_ACTION_GROUP(application_));
    for (gchar** name = actions; *name != nullptr; ++name)
        g_simple_action_set_enabled(
            G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(application_), *name)), FALSE);
    g_strfreev(actions);
    if (!handback_) {
        g_application_quit(G_APPLICATION(application_));
        return;
    }
    // No tick may queue a poll behind the release.
    services_->bridge.stopPolling();
    handback_->releaseThen([this] { g_application_quit(G_APPLICATION(application_)); });
}

// Asks without waiting: whoever asked (a menu, a D-Bus call) is answered at once, and the
// reset happens when the user confirms.
void AppDelegate::resetSettingsToDefaults() {
    ModalAlert::show(
        window_ ? window_->window() : nullptr, GTK_MESSAGE_WARNING, "Restore Default Settings?",
        "This will reset theme, temperature unit (°C), safety failsafe, top bar preferences, and "
        "return fan control to Automatic.",
        {"Restore Defaults", "Cancel"}, [this](int choice) {
            if (choice == 0 && !quitting_)
                services_->commands.resetDefaults();
        });
}

void AppDelegate::openSettingsModalFromMenu() {
    showWindow();
    if (webView_)
        webView_->evaluate(DashboardView::settingsDialogHook);
}

void AppDelegate::openCustomPresetModalFromMenu() {
    showWindow();
    if (webView_)
        webView_->evaluate(DashboardView::newPresetDialogHook);
}

// Raises the windows that are open; a closed one stays closed.
void AppDelegate::bringAllToFront() {
    for (GList* window = gtk_application_get_windows(application_); window != nullptr; window = window->next)
        if (gtk_widget_get_visible(GTK_WIDGET(window->data)))
            gtk_window_present(GTK_WINDOW(window->data));
}

// Every window of ours, About and the manual included: they join the application when shown.
void AppDelegate::hideApplication() {
    for (GList* window = gtk_application_get_windows(application_); window != nullptr; window = window->next)
        gtk_widget_hide(GTK_WIDGET(window->data));
}

void AppDelegate::refreshActionStates(const VentrixSettings& settings) {
    controlActions_->update(settings);
    for (const SettingToggle& toggle : kToggles)
        setActionState(application_, toggle.action, g_variant_new_boolean(settings.*toggle.field));
}

void AppDelegate::installActions() {
    using Callback = void (*)(GSimpleAction*, GVariant*, gpointer);
    struct Plain {
        const char* name;
        Callback activate;
    };
    const Plain plain[] = {
        {"show-window", [](GSimpleAction*, GVariant*, gpointer data) { self(data)->showWindow(); }},
        {"show-about",
         [](GSimpleAction*, GVariant*, gpointer data) { callIfSet(self(data)->desktop_.showAbout); }},
        {"check-for-updates",
         [](GSimpleAction*, GVariant*, gpointer data) {
             if (self(data)->desktop_.checkForUpdates)
                 self(data)->desktop_.checkForUpdates(true);
         }},
        {"show-help",
         [](GSimpleAction*, GVariant*, gpointer data) { callIfSet(self(data)->desktop_.showHelp); }},
        {"new-custom-preset",
         [](GSimpleAction*, GVariant*, gpointer data) { self(data)->openCustomPresetModalFromMenu(); }},
        {"settings",
         [](GSimpleAction*, GVariant*, gpointer data) { self(data)->openSettingsModalFromMenu(); }},
        {"restore-defaults",
         [](GSimpleAction*, GVariant*, gpointer data) { self(data)->resetSettingsToDefaults(); }},
        {"export-presets",
         [](GSimpleAction*, GVariant*, gpointer data) { self(data)->services_->presetFiles.exportWithPanel(); }},
        {"import-presets",
         [](GSimpleAction*, GVariant*, gpointer data) { self(data)->services_->presetFiles.importWithPanel(); }},
        {"bring-all-to-front",
         [](GSimpleAction*, GVariant*, gpointer data) { self(data)->bringAllToFront(); }},
        {"hide", [](GSimpleAction*, GVariant*, gpointer data) { self(data)->hideApplication(); }},
    };
    GActionMap* map = G_ACTION_MAP(application_);
    auto add = [&](GSimpleAction* action, Callback activate, gpointer data) {
        g_signal_connect(action, "activate", G_CALLBACK(activate), data);
        g_action_map_add_action(map, G_ACTION(action));
        g_object_unref(action);
    };
    for (const Plain& entry : plain)
        add(g_simple_action_new(entry.name, nullptr), entry.activate, this);

    // "active-preset", "set-fan", "refresh-sensors" and "quit", as the headless form has them.
    controlActions_ =
        std::make_unique<ControlActions>(map, services_->bridge, services_->commands, [this] { quitApp(); });
    const VentrixSettings settings = services_->bridge.publishedSettings()->settings;
    for (const SettingToggle& toggle : kToggles)
        add(
            g_simple_action_new_stateful(toggle.action, nullptr,
                                         g_variant_new_boolean(settings.*toggle.field)),
            [](GSimpleAction* action, GVariant*, gpointer data) {
                if (const SettingToggle* toggle = toggleNamed(g_action_get_name(G_ACTION(action))))
                    self(data)->services_->commands.updateSettings(
                        [field = toggle->field](VentrixSettings& current) {
                            current.*field = !(current.*field);
                        });
            },
            this);
    // A state asked for from outside (D-Bus SetState) is that setting's new value; the action's
    // state follows from the next snapshot, as after an activation.
    for (const SettingToggle& toggle : kToggles)
        g_signal_connect(g_action_map_lookup_action(map, toggle.action), "change-state",
                         G_CALLBACK(+[](GSimpleAction* action, GVariant* value, gpointer data) {
                             const SettingToggle* toggle = toggleNamed(g_action_get_name(G_ACTION(action)));
                             if (toggle == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                                 return;
                             self(data)->services_->commands.updateSettings(
                                 [field = toggle->field, wanted = g_variant_get_boolean(value) != FALSE](
                                     VentrixSettings& current) { current.*field = wanted; });
                         }),
                         this);
}
