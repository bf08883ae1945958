// The status menu driving the real control loop: a panel clicks the item's entries, the
// application's actions reach the bridge, and the real engine writes the simulated Mac.
#include "DataFolder.h"
#include "EngineRunner.h"
#include "FakeClock.h"
#include "GLibMainThread.h"
#include "NotificationEngine.h"
#include "PanelHost.h"
#include "PresetStore.h"
#include "RecordingPoster.h"
#include "SMCEngineBridge.h"
#include "SettingsStore.h"
#include "TempFolder.h"
#include "TrayStatusItem.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two actions of the application that this menu's clicks lead to, as the application defines them.
GSimpleActionGroup* applicationActions(SMCEngineBridge& bridge) {
    GSimpleActionGroup* group = g_simple_action_group_new();
    GSimpleAction* preset = g_simple_action_new("active-preset", G_VARIANT_TYPE_STRING);
    g_signal_connect(preset, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* name, gpointer bridge) {
                         static_cast<SMCEngineBridge*>(bridge)->applyPreset(
                             g_variant_get_string(name, nullptr), true);
                     }),
                     &bridge);
    GSimpleAction* showMenubar = g_simple_action_new("toggle-show-menubar", nullptr);
    g_signal_connect(showMenubar, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer bridge) {
                         static_cast<SMCEngineBridge*>(bridge)->updateSettings(
                             [](VentrixSettings& s) { s.showMenubar = !s.showMenubar; });
                     }),
                     &bridge);
    for (GSimpleAction* action : {preset, showMenubar}) {
        g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
        g_object_unref(action);
    }
    return group;
}

class StatusMenuWithEngine : public testing::Test {
  protected:
    StatusMenuWithEngine() {
        fs::create_directories(root / "bin");
        writeText((root / "bin" / "ventrix").string(), "");
        fs::create_symlink(FANWARDEN_PATH, root / "bin" / "fanwarden");
        fs::copy_file(VENTRIX_SOURCE_DIR "/resources/simulator/intel-macbook-pro.smc", machine);
        folder.create();
        settingsStore.load();
        presetStore.load();
        engine = std::make_unique<EngineRunner>(EngineRunner::Options{(root / "bin" / "ventrix").string(),
                                                                      tmp.file("installed"),
                                                                      20s,
                                                                      {{"FANWARDEN_SIMULATOR", machine}}});
        bridge = std::make_unique<SMCEngineBridge>(
            BridgeServices{*engine, settingsStore, presetStore, mainThread, clock, notifications});
    }

    TempFolder tmp;
    fs::path root = tmp.path();
    std::string machine = tmp.file("machine.smc");
    DataFolder folder{tmp.file("data")};
    SettingsStore settingsStore{folder.settingsFilePath()};
    PresetStore presetStore{folder.presetsFilePath()};
    std::unique_ptr<EngineRunner> engine;
    GLibMainThread mainThread;
    FakeClock clock;
    RecordingPoster poster;
    NotificationEngine notifications{clock, poster};
    std::unique_ptr<SMCEngineBridge> bridge;
};

TEST_F(StatusMenuWithEngine, FullBlastFromTheMenuForcesTheFansAndHidingMakesTheItemPassive) {
    GDBusConnection* panel = panelConnection();
    ASSERT_TRUE(panel) << "needs a session bus: run under dbus-run-session";
    TestWatcher watcher(panel);
    GSimpleActionGroup* actions = applicationActions(*bridge);
    TrayStatusItem item(G_ACTION_GROUP(actions), bridge->publishedSettings().settings, false);
    std::string shownPreset;
    int snapshots = 0;
    bridge->addStateObserver([&](const StateSnapshot& snapshot) {
        const PublishedSettings published = bridge->publishedSettings();
        item.update(snapshot, published);
        shownPreset = published.settings.activePreset;
        ++snapshots;
    });
    bridge->pollAsync();
    ASSERT_TRUE(runUntil([&] { return snapshots == 1 && item.isRegistered(); }));

    MenuLayout menu = menuLayout(panel, item.busName());
    ASSERT_NE(menu.text.find("  Left Side: "), std::string::npos) << menu.text;
    ASSERT_TRUE(menuEvent(panel, item.busName(), menu.idByLabel.at("Full Blast (Maximum RPM)"), "clicked"));
    ASSERT_TRUE(runUntil([&] { return shownPreset == "Full Blast"; }));
    const std::string written = readText(machine);
    for (const char* key :
         {"key F0Md ui8  01\n", "key F0Tg fpe2 57c0\n", "key F1Md ui8  01\n", "key F1Tg fpe2 5108\n"})
        EXPECT_NE(written.find(key), std::string::npos) << key;
    EXPECT_NE(menuLayout(panel, item.busName()).text.find("Full Blast (Maximum RPM) {on}"),
              std::string::npos);

    EXPECT_EQ(itemStatus(panel, item.busName()), "Active");
    menu = menuLayout(panel, item.busName());
    ASSERT_TRUE(menuEvent(panel, item.busName(), menu.idByLabel.at("Hide from Top Bar"), "clicked"));
    ASSERT_TRUE(
        runUntil([&] { return !bridge->publishedSettings().settings.showMenubar && snapshots >= 3; }));
    EXPECT_EQ(itemStatus(panel, item.busName()), "Passive");
    EXPECT_NE(menuLayout(panel, item.busName()).text.find("Show in Top Bar {off}"), std::string::npos);

    bridge.reset(); // finishes the queue's work before the item it reports to goes
    g_object_unref(actions);
    g_object_unref(panel);
}

} // namespace
