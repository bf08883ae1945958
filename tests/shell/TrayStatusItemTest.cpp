// The status item as a panel sees it: a watcher and a host on a private session bus
// (run under dbus-run-session) reading the item's properties and menu and clicking entries.
#include "tray/TrayStatusItem.h"
#include "PanelHost.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// The application's actions as the item reaches them, each activation recorded.
class RecordingActions {
  public:
    RecordingActions() : group_(g_simple_action_group_new()) {
        for (const char* name : {"show-window", "toggle-show-menubar", "quit"})
            add(g_simple_action_new(name, nullptr));
        add(g_simple_action_new("active-preset", G_VARIANT_TYPE_STRING));
    }
    ~RecordingActions() { g_object_unref(group_); }
    GActionGroup* group() { return G_ACTION_GROUP(group_); }

    std::vector<std::string> activations; // "name" or "name(target)"

  private:
    void add(GSimpleAction* action) {
        g_signal_connect(action, "activate",
                         G_CALLBACK(+[](GSimpleAction* a, GVariant* parameter, gpointer self) {
                             std::string record = g_action_get_name(G_ACTION(a));
                             if (parameter)
                                 record += std::string("(") + g_variant_get_string(parameter, nullptr) + ")";
                             static_cast<RecordingActions*>(self)->activations.push_back(record);
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(group_), G_ACTION(action));
        g_object_unref(action);
    }
    GSimpleActionGroup* group_;
};

StateSnapshot machine(std::int64_t rpm, double celsius) {
    StateSnapshot s;
    s.fans = {SnapshotFan{RawSMCFan{0, "Left Fan", rpm, 1200, 6000, rpm, "Auto"}, rpm, "Automatic", ""}};
    s.sensors = {
        RawSMCSensor{"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "flt ", celsius, celsius * 1.8 + 32}};
    return s;
}

class TrayStatusItemTest : public testing::Test {
  protected:
    void SetUp() override {
        panel_ = panelConnection();
        ASSERT_TRUE(panel_) << "needs a session bus: run under dbus-run-session";
    }
    void TearDown() override {
        if (panel_)
            g_object_unref(panel_);
    }

    GDBusConnection* panel_ = nullptr;
    RecordingActions actions_;
};

TEST_F(TrayStatusItemTest, APanelReadsTheItemAndItsMenuAndClicksThrough) {
    TestWatcher watcher(panel_);
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    item.update(machine(2150, 83), PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    EXPECT_EQ(watcher.items, std::vector<std::string>{item.busName()});
    EXPECT_EQ(itemStatus(panel_, item.busName()), "Active");

    GVariant* pixmaps = itemProperty(panel_, item.busName(), "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(height, 44);
    EXPECT_GT(width, height);
    gsize size = 0;
    const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, static_cast<gsize>(width) * height * 4);
    int redPixels = 0; // 83 °C reads red: straight ARGB, alpha first
    for (gsize i = 0; i < size; i += 4)
        redPixels += argb[i] == 255 && argb[i + 1] == 250 && argb[i + 2] == 112 && argb[i + 3] == 112;
    EXPECT_GT(redPixels, 0);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    GVariant* menuPath = itemProperty(panel_, item.busName(), "Menu");
    ASSERT_TRUE(menuPath);
    EXPECT_STREQ(g_variant_get_string(menuPath, nullptr), TrayStatusItem::menuPath);
    g_variant_unref(menuPath);

    const MenuLayout layout = menuLayout(panel_, item.busName());
    EXPECT_EQ(layout.text, R"(Show Ventrix Window
---
Live Telemetry (disabled)
  Left Fan: 2150 RPM (Automatic) (disabled)
  CPU Core (Average) (Top Bar): 83 °C (disabled)
  CPU Core (Average): 83 °C (disabled)
---
Fan Control Presets (disabled)
Automatic (System Controlled) {on}
Full Blast (Maximum RPM) {off}
CPU Cooling Curve (60°C - 85°C) {off}
---
+ Create Custom Preset...
---
Top Bar Preferences
    Show Icon {on}
    Show Fan RPM {on}
    Show Temperature {on}
    ---
    Monochrome Top Bar {off}
    Two-Line Compact Display {on}
    Spin Icon on Hover {off}
    ---
    Use Fahrenheit (°F) {off}
    ---
    Hide from Top Bar {off}
User Manual & Support...
Check for Updates...
About Ventrix
---
Quit Ventrix
)");

    for (const char* entry : {"Full Blast (Maximum RPM)", "Hide from Top Bar", "Show Ventrix Window",
                              "Quit Ventrix", "Live Telemetry"})
        EXPECT_TRUE(menuEvent(panel_, item.busName(), layout.idByLabel.at(entry), "clicked"));
    EXPECT_EQ(actions_.activations, (std::vector<std::string>{"active-preset(Full Blast)",
                                                              "toggle-show-menubar", "show-window", "quit"}));
}

TEST_F(TrayStatusItemTest, HidingFromTheTopBarMakesTheItemPassiveAtTheNextSnapshot) {
    TestWatcher watcher(panel_);
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    std::vector<std::string> announced;
    const ItemSignals signals(panel_, [&](const std::string& name, GVariant* parameters) {
        const char* status = nullptr;
        if (name == "NewStatus") {
            g_variant_get(parameters, "(&s)", &status);
            announced.push_back(status);
        }
    });
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));

    PublishedSettings hidden;
    hidden.settings.showMenubar = false;
    item.update(machine(2000, 50), hidden);
    ASSERT_TRUE(runUntil([&] { return announced.size() == 1; }));
    EXPECT_EQ(itemStatus(panel_, item.busName()), "Passive");
    EXPECT_NE(menuLayout(panel_, item.busName()).text.find("    Show in Top Bar {off}\n"), std::string::npos);

    item.update(machine(2000, 50), PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced, (std::vector<std::string>{"Passive", "Active"}));
    EXPECT_EQ(itemStatus(panel_, item.busName()), "Active");
}

TEST_F(TrayStatusItemTest, AStalledFanAsksForAttentionUntilItTurnsAgain) {
    TestWatcher watcher(panel_);
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    std::vector<std::string> announced;
    const ItemSignals signals(panel_, [&](const std::string& name, GVariant* parameters) {
        const char* status = nullptr;
        if (name == "NewStatus") {
            g_variant_get(parameters, "(&s)", &status);
            announced.push_back(status);
        }
    });
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));

    StateSnapshot stalled = machine(0, 50);
    stalled.fans[0].health = FanHealth::stalled;
    item.update(stalled, PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return announced.size() == 1; }));
    EXPECT_EQ(itemStatus(panel_, item.busName()), "NeedsAttention");

    StateSnapshot foreign = machine(2000, 50);
    foreign.fans[0].health = FanHealth::foreign;
    item.update(foreign, PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced, (std::vector<std::string>{"NeedsAttention", "Active"}));
}

TEST_F(TrayStatusItemTest, AnOpenMenuKeepsItsLinesAndTheFanTurnsUntilItCloses) {
    TestWatcher watcher(panel_);
    PublishedSettings spinning;
    spinning.settings.topbarHoverSpin = true;
    TrayStatusItem item(actions_.group(), spinning.settings, false);
    int newIcons = 0;
    const ItemSignals signals(panel_,
                              [&](const std::string& name, GVariant*) { newIcons += name == "NewIcon"; });
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    item.update(machine(3000, 60), spinning);
    const std::string before = menuLayout(panel_, item.busName()).text;
    ASSERT_NE(before.find("Left Fan: 3000 RPM"), std::string::npos);

    ASSERT_TRUE(menuEvent(panel_, item.busName(), 0, "opened"));
    item.update(machine(4100, 61), spinning);
    EXPECT_EQ(menuLayout(panel_, item.busName()).text, before);
    const int iconsWhenOpened = newIcons;
    EXPECT_TRUE(runUntil([&] { return newIcons >= iconsWhenOpened + 3; })) << "the fan turns while open";

    ASSERT_TRUE(menuEvent(panel_, item.busName(), 0, "closed"));
    item.update(machine(4100, 61), spinning);
    EXPECT_NE(menuLayout(panel_, item.busName()).text.find("Left Fan: 4100 RPM"), std::string::npos);
}

TEST_F(TrayStatusItemTest, RegistersAgainWhenAWatcherComesBack) {
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    {
        TestWatcher first(panel_);
        ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    }
    ASSERT_TRUE(runUntil([&] { return !item.isRegistered(); }));
    TestWatcher second(panel_);
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    EXPECT_EQ(second.items, std::vector<std::string>{item.busName()});
}

TEST_F(TrayStatusItemTest, WithoutATrayTheItemSaysSoOnceWhenVerbose) {
    for (const bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        std::ostringstream log;
        TrayStatusItem item(actions_.group(), VentrixSettings{}, verbose, log);
        // The item learns from the bus that no watcher is there; one that comes and goes is not news again.
        ASSERT_TRUE(runUntil([&] { return !verbose || !log.str().empty(); }));
        item.update(machine(2000, 50), PublishedSettings{});
        {
            TestWatcher watcher(panel_);
            ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
        }
        ASSERT_TRUE(runUntil([&] { return !item.isRegistered(); }));
        EXPECT_EQ(log.str(),
                  verbose ? "ventrix: no system tray is available; the window and its menu bar stay the "
                            "way in\n"
                          : "");
    }
}

} // namespace
