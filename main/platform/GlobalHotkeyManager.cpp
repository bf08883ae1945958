/*
 * Binds two system-wide key combinations through keybinder and turns each press into an action
 * activated on the application's action group. syncWithSettings reads the bridge's published
 * settings and registers or removes both keys together, and registered_ makes repeated calls
 * harmless. Keybinder keeps a bare pointer to this object for its callbacks, so the destructor
 * takes the bindings away first.
 */
#include "GlobalHotkeyManager.h"

#include <gtk/gtk.h>
#include <keybinder.h>

namespace {

const char* const kToggleFullBlastKeys = "<Ctrl><Alt>f";
const char* const kCycleNextPresetKeys = "<Ctrl><Alt>p";

} // namespace

GlobalHotkeyManager::GlobalHotkeyManager(const SMCEngineBridge& bridge, GActionGroup* actions)
    : bridge_(bridge), actions_(actions) {}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    unregisterHotkeys();
}

bool GlobalHotkeyManager::isAvailable() {
    return gdk_display_get_default() != nullptr && keybinder_supported();
}

void GlobalHotkeyManager::syncWithSettings() {
    if (bridge_.publishedSettings()->settings.globalHotkeysEnabled)
        registerHotkeys();
    else
        unregisterHotkeys();
}

void GlobalHotkeyManager::registerHotkeys() {
    if (registered_ || actions_ == nullptr || !isAvailable())
        return;
    // The static initialiser runs keybinder_init once per process, at the first registration that
    // found a usable display, however often the keys are turned off and on.
    static const bool initialised = [] {
        keybinder_init();
        return true;
    }();
    static_cast<void>(initialised);
    // A combination another program holds already simply never fires.
    keybinder_bind(kToggleFullBlastKeys, &GlobalHotkeyManager::toggleFullBlastPressed, this);
    keybinder_bind(kCycleNextPresetKeys, &GlobalHotkeyManager::cycleNextPresetPressed, this);
    registered_ = true;
}

void GlobalHotkeyManager::unregisterHotkeys() {
    if (!registered_)
        return;
    // Keybinder finds a binding by its key string and handler, so both must match what
    // registerHotkeys passed.
    keybinder_unbind(kToggleFullBlastKeys, &GlobalHotkeyManager::toggleFullBlastPressed);
    keybinder_unbind(kCycleNextPresetKeys, &GlobalHotkeyManager::cycleNextPresetPressed);
    registered_ = false;
}

// Presses arrive on the main thread; the actions only queue the preset change.
void GlobalHotkeyManager::toggleFullBlastPressed(const char*, void* manager) {
    g_action_group_activate_action(static_cast<GlobalHotkeyManager*>(manager)->actions_, "toggle-full-blast", nullptr);
}

void GlobalHotkeyManager::cycleNextPresetPressed(const char*, void* manager) {
    g_action_group_activate_action(static_cast<GlobalHotkeyManager*>(manager)->actions_, "next-preset", nullptr);
}
