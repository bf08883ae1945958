#include "GlobalHotkeyManager.h"

#include "SimulatedMacBridge.h"

#include <gtest/gtest.h>
// Xlib's macros (None, Bool) would break the test framework's headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

// Presses Ctrl+Alt+<key> on the X server as a keyboard would, then lets GTK handle what came of it.
void pressCtrlAlt(KeySym key) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const KeyCode codes[] = {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Alt_L),
                             XKeysymToKeycode(display, key)};
    for (KeyCode code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = std::rbegin(codes); code != std::rend(codes); ++code)
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    // Once the server answers, it has handled the keys and sent us any press it grabbed for us.
    XSync(display, False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

struct HotkeyCase {
    const char* description;
    std::vector<bool> enabledSettings; // each followed by a sync, as a settings change does
    std::vector<KeySym> presses;
    std::vector<std::string> activeAfterEachPress;
};

TEST(GlobalHotkeyManager, KeysChangeThePresetOnlyWhileTheSettingIsOn) {
    const HotkeyCase cases[] = {
        {"on", {true, true}, {XK_f, XK_f, XK_p}, {"Full Blast", "Automatic", "CPU Cooling (Sensor)"}},
        {"off", {false}, {XK_f, XK_p}, {"Automatic", "Automatic"}},
        {"turned off again", {true, false}, {XK_f}, {"Automatic"}},
    };
    for (const HotkeyCase& c : cases) {
        SCOPED_TRACE(c.description);
        SimulatedMacBridge mac;
        mac.poll();
        GlobalHotkeyManager hotkeys(*mac.bridge);
        for (bool enabled : c.enabledSettings) {
            mac.bridge->updateSettings([enabled](VentrixSettings& s) { s.globalHotkeysEnabled = enabled; });
            mac.waitForQueue();
            hotkeys.syncWithSettings();
        }
        EXPECT_EQ(hotkeys.isRegistered(), c.enabledSettings.back());

        for (std::size_t press = 0; press < c.presses.size(); ++press) {
            pressCtrlAlt(c.presses[press]);
            mac.waitForQueue();
            EXPECT_EQ(mac.bridge->publishedSettings()->settings.activePreset, c.activeAfterEachPress[press]);
            if (c.activeAfterEachPress[press] == "Full Blast") {
                // Kept whole: a loop over a member of the temporary would read freed memory.
                const JsonValue state = mac.poll();
                for (const JsonValue& fan : state.at("fans"))
                    EXPECT_EQ(fan.at("mode").get<std::string>().rfind("Constant (", 0), 0u) << fan.at("mode");
            }
        }
    }
}

} // namespace
