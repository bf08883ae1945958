#pragma once

#include "PlatformServices.h"

#include <functional>
#include <memory>

// The desktop services the application calls at launch, from its menus and from the
// dashboard. Each may be absent; its effect is then left out.
struct DesktopServices {
    // Installs or validates the privileged engine, asking the user while it is missing.
    std::function<void()> ensureEngineInstalled;
    std::function<void()> scheduleBackgroundUpdateCheck;
    std::function<void(bool userInitiated)> checkForUpdates;
    std::function<void()> showAbout;
    std::function<void()> showHelp;
    std::function<void()> unregisterHotkeys;
    std::shared_ptr<GlobalHotkeySync> hotkeys;
    std::shared_ptr<LoginItemManager> loginItems;
    std::shared_ptr<PresetFileDialogs> presetDialogs;
};
