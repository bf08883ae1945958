#pragma once

#include "services/PlatformServices.h"
#include "control/SMCEngineBridge.h"

#include <gio/gio.h>

// The two system-wide keys: Ctrl+Alt+F activates the application's "toggle-full-blast" action,
// Ctrl+Alt+P its "next-preset", as a menu item would. Only an X11 desktop lets an application take
// keys from every window; elsewhere registering does nothing. Main thread only.
class GlobalHotkeyManager : public GlobalHotkeySync {
  public:
    // The bridge's published settings say whether the keys are on; `actions` (the application)
    // outlives this; without it no key is taken.
    GlobalHotkeyManager(const SMCEngineBridge& bridge, GActionGroup* actions);
    ~GlobalHotkeyManager() override;
    GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
    GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

    // Registers the keys while the settings' globalHotkeysEnabled is on, removes them otherwise.
    void syncWithSettings() override;
    // Both idempotent.
    void registerHotkeys();
    void unregisterHotkeys() override;
    bool isRegistered() const { return registered_; }

    // Whether this desktop offers system-wide keys to applications at all.
    static bool isAvailable();

  private:
    static void toggleFullBlastPressed(const char* keystring, void* manager);
    static void cycleNextPresetPressed(const char* keystring, void* manager);

    const SMCEngineBridge& bridge_;
    GActionGroup* actions_;
    bool registered_ = false;
};
