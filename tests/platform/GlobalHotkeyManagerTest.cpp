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

// The application's actions as the keys see them: each activation counted.
class RecordingActions {
  public:
    RecordingActions() {
        for (const char* name : {"toggle-full-blast", "next-preset"}) {
            GSimpleAction* action = g_simple_action_new(name, nullptr);
            g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                                 static_cast<RecordingActions*>(self)->activated.emplace_back(g_action_get_name(G_ACTION(a)));
                             }),
                             this);
            g_action_map_add_action(G_ACTION_MAP(group_), G_ACTION(action));
            g_object_unref(action);
        }
    }
    ~RecordingActions() { g_object_unref(group_); }
    GActionGroup* group() { return G_ACTION_GROUP(group_); }

    std::vector<std::string> activated;

  private:
    GSimpleActionGroup* group_ = g_simple_action_group_new();
};

struct HotkeyCase {
    const char* description;
    std::vector<bool> enabledSettings; // each followed by a sync, as a settings change does
    std::vector<KeySym> presses;
    std::vector<std::string> activated;
};

// Ctrl+Alt+F and Ctrl+Alt+P activate the application's actions while the setting is on, and
// nothing once it is off.
TEST(GlobalHotkeyManager, KeysActivateTheirActionsOnlyWhileTheSettingIsOn) {
    const HotkeyCase cases[] = {
        {"on", {true, true}, {XK_f, XK_f, XK_p}, {"toggle-full-blast", "toggle-full-blast", "next-preset"}},
        {"off", {false}, {XK_f, XK_p}, {}},
        {"turned off again", {true, false}, {XK_f}, {}},
    };
    for (const HotkeyCase& c : cases) {
        SCOPED_TRACE(c.description);
        SimulatedMacBridge mac;
        RecordingActions actions;
        GlobalHotkeyManager hotkeys(*mac.bridge, actions.group());
        for (bool enabled : c.enabledSettings) {
            mac.commands->updateSettings([enabled](VentrixSettings& s) { s.globalHotkeysEnabled = enabled; });
            mac.waitForQueue();
            hotkeys.syncWithSettings();
        }
        EXPECT_EQ(hotkeys.isRegistered(), c.enabledSettings.back());
        for (KeySym key : c.presses)
            pressCtrlAlt(key);
        EXPECT_EQ(actions.activated, c.activated);
    }
}

} // namespace
