#pragma once

#include "ApplicationServices.h"
#include "ControlActions.h"
#include "CrashGuard.h"
#include "window/DashboardMessages.h"
#include "window/DashboardView.h"
#include "services/DesktopServices.h"
#include "FanHandback.h"
#include "window/MainMenu.h"
#include "support/SimulatorProcess.h"
#include "tray/StatusItem.h"
#include "window/VentrixWindow.h"

#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The desktop application: launches in a fixed order, owns the main window, its dashboard
// and the menus, answers every snapshot, and hands the fans back when it quits.
class AppDelegate {
  public:
    static constexpr const char* applicationId = "com.halvane.Ventrix";

    struct Options {
        bool verbose = false;
        // Runs on a simulated Mac: no privileged engine is installed or asked for.
        bool simulate = false;
        // The simulated Mac's name, shown in the title, the tooltip and the dashboard; empty for a real one.
        std::string simulatedMachine;
        // A relaunch after a move: takes over from an instance still running.
        bool moved = false;
        // Set for every engine run on top of the inherited environment.
        std::map<std::string, std::string> engineEnvironment;
        // A machine file of our own that ventrix-simulator brings to life while we run.
        std::string animatedMachine;
        // The Prometheus metrics file, when asked for; its folder exists.
        std::string metricsFile;
        // The sysfs folder whose hwmon devices are read beside the SMC; none when empty.
        std::string hwmonRoot;
        // How long the window stays hidden before its page is let go.
        double pageRestSeconds = DashboardView::defaultRestSeconds;
    };

    explicit AppDelegate(Options options);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Runs until quit; a second instance brings the first one's window forward and returns.
    int run();

    // Actions of the menus, keys and D-Bus.
    void showWindow();
    void quitApp();
    void resetSettingsToDefaults();
    void openSettingsModalFromMenu();
    void openCustomPresetModalFromMenu();
    void bringAllToFront();
    void hideApplication();

  private:
    static void onActivate(GApplication* application, gpointer self);
    static gboolean onNameLost(GApplication* application, gpointer self);
    void applicationDidFinishLaunching();
    // The launch after the move offer is decided.
    void finishLaunching();
    void applicationShouldHandleReopen();
    void showTopBarHostNotice(bool missing);
    // Hands the fans back; false when the engine confirmed no release.
    bool applicationWillTerminate();
    void dashboardDidLoad();
    std::string windowTitle(const std::string& hwModel) const;
    std::string dashboardStartScript() const;
    void handleStateDidChange(const StateSnapshot& snapshot);
    void pushLatestStateIfHeldBack();
    void applyAppearance(const std::string& theme);
    void installActions();
    void refreshActionStates(const VentrixSettings& settings);

    Options options_;
    DesktopServices desktop_;
    GtkApplication* application_;
    // The control core and its services, from launch on.
    ApplicationServices* services_ = nullptr;
    std::unique_ptr<VentrixWindow> window_;
    std::unique_ptr<DashboardView> webView_;
    std::unique_ptr<StatusItem> trayItem_;
    std::unique_ptr<MainMenu> mainMenu_;
    std::unique_ptr<ControlActions> controlActions_;
    std::unique_ptr<DashboardMessages> messages_;
    std::unique_ptr<FanHandback> handback_;
    // The first instance's, from before the first write; told of each poll and of a clean quit.
    std::unique_ptr<CrashGuard> guard_;
    std::optional<SimulatorProcess> simulator_;
    bool launched_ = false;
    bool quitting_ = false;
    // A state arrived that has not reached the page: the window was hidden, or the page not ready.
    bool pageMissedAState_ = false;
    // A poll's state has arrived: there is one to give a page that loads.
    bool polled_ = false;
};
