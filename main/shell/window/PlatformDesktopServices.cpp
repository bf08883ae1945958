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
#include "engine/RunningProgram.h"
#include "services/UpdateChecker.h"

#include <glib.h>
#include <string>
#include <vector>

namespace {

bool offerMove(AdminCommandRunner& admin, bool launchedAfterMove) {
    SMCEngineBridge& bridge = SMCEngineBridge::shared();
    std::vector<std::string> arguments;
    if (launchedAfterMove)
        arguments.emplace_back(AppMover::movedArgument);
    const AppMover::Facts facts =
        AppMover::Facts::gather(runningProgramPath(), g_get_home_dir(), arguments,
                                bridge.publishedSettings().settings.suppressMoveToApplicationsPrompt);
    GtkMovePrompt prompt;
    return AppMover::promptMoveToApplicationsIfNeeded(
        facts, {prompt, admin,
                [&bridge] {
                    bridge.updateSettings(
                        [](VentrixSettings& settings) { settings.suppressMoveToApplicationsPrompt = true; });
                },
                launchMovedCopy});
}

} // namespace

DesktopServices platformDesktopServices() {
    // Shared by the calls below and kept until the process exits, as the services are.
    auto alert = std::make_shared<GtkConfirmationAlert>();
    auto admin = std::make_shared<PkexecCommandRunner>();
    DesktopServices services;
    // The application leaves the installer out on a simulated Mac.
    services.ensureEngineInstalled = [alert, admin] {
        EngineInstaller({ApplicationServices::shared().engine, *alert, *admin}, false)
            .ensurePrivilegedSMCHelper(true);
    };
    services.scheduleBackgroundUpdateCheck = [] { UpdateChecker::shared().checkInBackgroundIfDue(); };
    services.checkForUpdates = [](bool userInitiated) {
        UpdateChecker::shared().checkForUpdates(userInitiated);
    };
    services.showAbout = [] { AboutWindowController::shared().show(); };
    services.showHelp = [] { HelpWindowController::shared().show(); };
    services.offerMoveToApplications = [admin](bool launchedAfterMove) {
        return offerMove(*admin, launchedAfterMove);
    };
    services.makeHotkeys = [](SMCEngineBridge& bridge) {
        return std::make_unique<GlobalHotkeyManager>(bridge);
    };
    services.loginItems =
        std::make_shared<AutostartLoginItemManager>(AutostartLoginItemManager::forCurrentUser());
    services.presetDialogs = std::make_shared<NativePresetFileDialogs>();
    return services;
}
