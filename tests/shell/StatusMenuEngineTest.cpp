// The status menu driving the real control loop: a panel clicks the item's entries, the
// application's actions reach the bridge, and the real engine writes the simulated Mac.
#include "support/GLibMainThread.h"
#include "PanelHost.h"
#include "control/SMCEngineBridge.h"
#include "SimulatedMacBridge.h"
#include "tray/TrayStatusItem.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The two actions of the application that this menu's clicks lead to, as the application defines them.
GSimpleActionGroup* applicationActions(ControlCommands& commands) {
    // The caller owns the returned group. The handlers keep the address of `commands`, so it must
    // outlive the last activation.
    GSimpleActionGroup* group = g_simple_action_group_new();
    GSimpleAction* preset = g_simple_action_new("active-preset", G_VARIANT_TYPE_STRING);
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast.
    g_signal_connect(preset, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* name, gpointer commands) {
                         static_cast<ControlCommands*>(commands)->applyPreset(
                             g_variant_get_string(name, nullptr), true);
                     }),
                     &commands);
    GSimpleAction* showMenubar = g_simple_action_new("toggle-show-menubar", nullptr);
    g_signal_connect(showMenubar, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer commands) {
                         static_cast<ControlCommands*>(commands)->updateSettings(
                             [](VentrixSettings& s) { s.showMenubar = !s.showMenubar; });
                     }),
                     &commands);
    // The group takes its own reference to each action, so the one from creation is dropped here.
    for (GSimpleAction* action : {preset, showMenubar}) {
        g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
        g_object_unref(action);
    }
    return group;
}

class StatusMenuWithEngine : public testing::Test, protected SimulatedMacBridgeOn<GLibMainThread> {};

TEST_F(StatusMenuWithEngine, FullBlastFromTheMenuForcesTheFansAndHidingMakesTheItemPassive) {
    GDBusConnection* panel = panelConnection();
    ASSERT_TRUE(panel) << "needs a session bus: run under dbus-run-session";
    TestWatcher watcher(panel);
    GSimpleActionGroup* actions = applicationActions(*commands);
    TrayStatusItem item(G_ACTION_GROUP(actions), bridge->publishedSettings()->settings, false);
    std::string shownPreset;
    int snapshots = 0;
    // Captures locals by reference and runs for later snapshots too, which is why the bridge is
    // reset before this function returns.
    bridge->addStateObserver([&](const StateSnapshot& snapshot) {
        const auto published = bridge->publishedSettings();
        item.update(snapshot, *published);
        shownPreset = published->settings.activePreset;
        ++snapshots;
    });
    bridge->pollAsync();
    // Both are needed before the menu is read: a snapshot to fill it and a registered item to ask.
    ASSERT_TRUE(runUntil([&] { return snapshots == 1 && item.isRegistered(); }));

    MenuLayout menu = menuLayout(panel, item.busName());
    ASSERT_NE(menu.text.find("  Left Side: "), std::string::npos) << menu.text;
    ASSERT_TRUE(menuEvent(panel, item.busName(), menu.idByLabel.at("Full Blast (Maximum RPM)"), "clicked"));
    // shownPreset is set by the observer, so this waits until the click has gone through the
    // engine and come back as published state.
    ASSERT_TRUE(runUntil([&] { return shownPreset == "Full Blast"; }));
    const std::string written = readText(machine);
    // The newline is part of the search, so a longer value beginning with the same digits does not
    // pass.
    for (const char* key :
         {"key F0Md ui8  01\n", "key F0Tg fpe2 57c0\n", "key F1Md ui8  01\n", "key F1Tg fpe2 5108\n"})
        EXPECT_NE(written.find(key), std::string::npos) << key;
    EXPECT_NE(menuLayout(panel, item.busName()).text.find("Full Blast (Maximum RPM) (•)"), std::string::npos);

    EXPECT_EQ(itemStatus(panel, item.busName()), "Active");
    // Read afresh, since the preset change has updated the menu and the earlier ids may no longer
    // hold.
    menu = menuLayout(panel, item.busName());
    ASSERT_TRUE(menuEvent(panel, item.busName(), menu.idByLabel.at("Hide from Top Bar"), "clicked"));
    // The settings may be published before the observer hands them to the item, so snapshots are
    // counted too: the first poll, the preset click and the hiding.
    ASSERT_TRUE(
        runUntil([&] { return !bridge->publishedSettings()->settings.showMenubar && snapshots >= 3; }));
    EXPECT_EQ(itemStatus(panel, item.busName()), "Passive");
    // The entry's label depends on the setting: "Hide from Top Bar" has become "Show in Top Bar".
    EXPECT_NE(menuLayout(panel, item.busName()).text.find("Show in Top Bar {off}"), std::string::npos);

    // The queue's work finishes before the item it reports to goes; the commands go before their bridge.
    commands.reset();
    bridge.reset();
    g_object_unref(actions);
    g_object_unref(panel);
}

} // namespace
