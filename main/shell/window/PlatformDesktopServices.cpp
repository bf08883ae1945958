#include "window/PlatformDesktopServices.h"

#include "AboutWindowController.h"
#include "services/AppMover.h"
#include "ApplicationServices.h"
#include "AutostartLoginItemManager.h"
#include "services/EngineInstaller.h"
#include "GlobalHotkeyManager.h"
#include "GtkConfirmationAlert.h"
#include "GtkMovePrompt.h"
#include "HelpWindowController.h"
#include "MovedCopyLauncher.h"
#include "NativePresetFileDialogs.h"
#include "PkexecCommandRunner.h"
#include "services/PrivilegedHelpers.h"
#include "support/RunningProgram.h"
#include "services/UpdateChecker.h"

#include <glib.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// A system package brings the set-user-ID engine with it and is moved by the package manager
// only: offering either would put files of our own over the package's.
#ifdef VENTRIX_DEB_PACKAGE
constexpr bool kInstallsItself = false;
#else
constexpr bool kInstallsItself = true;
#endif

void offerMove(AdminCommandRunner& admin, MovePrompt& prompt, bool launchedAfterMove,
               std::function<void(bool stop)> decided) {
    SMCEngineBridge& bridge = SMCEngineBridge::shared();
    ControlCommands& commands = ApplicationServices::shared().commands;
    std::vector<std::string> arguments;
    if (launchedAfterMove)
        arguments.emplace_back(AppMover::movedArgument);
    const std::string program = runningProgramPath();
    const AppMover::Facts facts =
        AppMover::Facts::gather(program, g_get_home_dir(), arguments,
                                bridge.publishedSettings()->settings.suppressMoveToApplicationsPrompt);
    AppMover::promptMoveToApplicationsIfNeeded(
        facts,
        {prompt, admin,
         [&commands] {
             commands.updateSettings(
                 [](VentrixSettings& settings) { settings.suppressMoveToApplicationsPrompt = true; });
         },
         launchMovedCopy, PrivilegedHelpers::pathBeside(program, PrivilegedHelpers::moveReleaseProgram)},
        std::move(decided));
}

} // namespace

DesktopServices platformDesktopServices() {
    // Shared by the calls below and kept until the process exits, as the services are; the
    // flows they start may finish after a password prompt.
    auto alert = std::make_shared<GtkConfirmationAlert>();
    auto admin = std::make_shared<PkexecCommandRunner>();
    auto movePrompt = std::make_shared<GtkMovePrompt>();
    DesktopServices services;
    // The application leaves the installer out on a simulated Mac.
    // One installer for every caller, made once the engine exists, so a second request while the
    // password prompt is open waits for the first instead of asking again.
    auto installer = std::make_shared<std::unique_ptr<EngineInstaller>>();
    if (kInstallsItself)
        services.ensureEngineInstalled = [alert, admin, installer](std::function<void()> finished) {
            if (!*installer)
                *installer = std::make_unique<EngineInstaller>(
                    EngineInstaller::Services{ApplicationServices::shared().engine, *alert, *admin}, false);
            (*installer)->ensurePrivilegedSMCHelper(true, [finished = std::move(finished)](bool) {
                finished();
            });
        };
    services.scheduleBackgroundUpdateCheck = [] { UpdateChecker::shared().checkInBackgroundIfDue(); };
    services.checkForUpdates = [](bool userInitiated) {
        UpdateChecker::shared().checkForUpdates(userInitiated);
    };
    services.showAbout = [] { AboutWindowController::shared().show(); };
    services.showHelp = [] { HelpWindowController::shared().show(); };
    if (kInstallsItself)
        services.offerMoveToApplications = [admin, movePrompt](bool launchedAfterMove,
                                                               std::function<void(bool stop)> decided) {
            offerMove(*admin, *movePrompt, launchedAfterMove, std::move(decided));
        };
    services.makeHotkeys = [](SMCEngineBridge& bridge) {
        // The keys activate the application's actions, as its menus do.
        return std::make_unique<GlobalHotkeyManager>(bridge, G_ACTION_GROUP(g_application_get_default()));
    };
    services.loginItems =
        std::make_shared<AutostartLoginItemManager>(AutostartLoginItemManager::forCurrentUser());
    services.presetDialogs = std::make_shared<NativePresetFileDialogs>();
    return services;
}
