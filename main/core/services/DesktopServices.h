#pragma once

#include "services/PlatformServices.h"

#include <functional>
#include <memory>

class SMCEngineBridge;

// The desktop services the application calls at launch, from its menus and from the
// dashboard. Each may be absent; its effect is then left out.
struct DesktopServices {
    // Installs or validates the privileged engine, asking the user while it is missing; `finished`
    // runs on the main thread once that is over, which may be after a password prompt.
    std::function<void(std::function<void()> finished)> ensureEngineInstalled;
    std::function<void()> scheduleBackgroundUpdateCheck;
    std::function<void(bool userInitiated)> checkForUpdates;
    std::function<void()> showAbout;
    std::function<void()> showHelp;
    // The custom presets to a file the user chooses, or from one.
    std::function<void()> exportPresets;
    std::function<void()> importPresets;
    // Offers to move the application to the install folder at launch, then calls `decided` on the
    // main thread, maybe after a password prompt: true when the moved copy has been started and
    // this process must stop launching and quit.
    std::function<void(bool launchedAfterMove, std::function<void(bool stop)> decided)> offerMoveToApplications;
    // Made once the bridge exists, whose settings say whether the keys are on.
    std::function<std::unique_ptr<GlobalHotkeySync>(SMCEngineBridge& bridge)> makeHotkeys;
    std::shared_ptr<LoginItemManager> loginItems;
    std::shared_ptr<PresetFileDialogs> presetDialogs;
};
