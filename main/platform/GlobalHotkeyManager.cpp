/*
 * Binds two key combinations through keybinder and passes each press on to the bridge. A sync
 * reads the published settings and binds or unbinds to match, with registered_ keeping a repeated
 * call from doing either twice. Keybinder holds a raw pointer to the manager as callback data,
 * which is why the destructor unbinds.
 */
#include "GlobalHotkeyManager.h"

#include <gtk/gtk.h>
#include <keybinder.h>

namespace {

const char* const kToggleFullBlastKeys = "<Ctrl><Alt>f";
const char* const kCycleNextPresetKeys = "<Ctrl><Alt>p";

} // namespace

GlobalHotkeyManager::GlobalHotkeyManager(SMCEngineBridge& bridge) : bridge_(bridge) {}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    unregisterHotkeys();
}

bool GlobalHotkeyManager::isAvailable() {
    // The display is tested first, so that without one the keybinder query is skipped.
    return gdk_display_get_default() != nullptr && keybinder_supported();
}

void GlobalHotkeyManager::syncWithSettings() {
    if (bridge_.publishedSettings()->settings.globalHotkeysEnabled)
        registerHotkeys();
    else
        unregisterHotkeys();
}

void GlobalHotkeyManager::registerHotkeys() {
    if (registered_ || !isAvailable())
        return;
    // Initialised once per process, however often the keys are turned off and on again.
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
    // The combination and the handler together identify a binding, so both must match the bind
    // call.
    keybinder_unbind(kToggleFullBlastKeys, &GlobalHotkeyManager::toggleFullBlastPressed);
    keybinder_unbind(kCycleNextPresetKeys, &GlobalHotkeyManager::cycleNextPresetPressed);
    registered_ = false;
}

// Presses arrive on the main thread; the bridge's actions only queue the preset change.
void GlobalHotkeyManager::toggleFullBlastPressed(const char*, void* manager) {
    static_cast<GlobalHotkeyManager*>(manager)->bridge_.toggleFullBlastHotkey();
}

void GlobalHotkeyManager::cycleNextPresetPressed(const char*, void* manager) {
    static_cast<GlobalHotkeyManager*>(manager)->bridge_.cycleNextPresetHotkey();
}
