#pragma once

#include "services/PlatformServices.h"
#include "control/SMCEngineBridge.h"

// The two system-wide keys: Ctrl+Alt+F toggles Full Blast, Ctrl+Alt+P moves on to the next
// preset. Only an X11 desktop lets an application take keys from every window; elsewhere
// registering does nothing. Main thread only.
class GlobalHotkeyManager : public GlobalHotkeySync {
  public:
    // The bridge is used only once a sync or a key press happens, so it may be constructed later.
    explicit GlobalHotkeyManager(SMCEngineBridge& bridge);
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

    SMCEngineBridge& bridge_;
    bool registered_ = false;
};
