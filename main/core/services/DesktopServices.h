#pragma once

#include "services/PlatformServices.h"

#include <functional>
#include <memory>

class SMCEngineBridge;

// The desktop services the application calls at launch, from its menus and from the
// dashboard. Each may be absent; its effect is then left out.
struct DesktopServices {
    // Installs or validates the privileged engine, asking the user while it is missing.
    std::function<void()> ensureEngineInstalled;
    std::function<void()> scheduleBackgroundUpdateCheck;
    std::function<void(bool userInitiated)> checkForUpdates;
    std::function<void()> showAbout;
    std::function<void()> showHelp;
    // Offers to move the application to the install folder at launch; true when the moved copy
    // has been started and this process must stop launching and quit.
    std::function<bool(bool launchedAfterMove)> offerMoveToApplications;
    // Made while the bridge they drive is being built, so they may use it only afterwards.
    std::function<std::unique_ptr<GlobalHotkeySync>(SMCEngineBridge& bridge)> makeHotkeys;
    std::shared_ptr<LoginItemManager> loginItems;
    std::shared_ptr<PresetFileDialogs> presetDialogs;
};
