// The status item as a panel sees it: a watcher and a host on a private session bus
// (run under dbus-run-session) reading the item's properties and menu and clicking entries.
#include "tray/TrayStatusItem.h"
#include "PanelHost.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

// The application's actions as the item reaches them, each activation recorded.
class RecordingActions {
  public:
    // The first three actions take no parameter; active-preset takes the preset's name as a
    // string, which the menu entry supplies as its target.
    RecordingActions() : group_(g_simple_action_group_new()) {
        for (const char* name : {"show-window", "toggle-show-menubar", "quit"})
            add(g_simple_action_new(name, nullptr));
        add(g_simple_action_new("active-preset", G_VARIANT_TYPE_STRING));
    }
    ~RecordingActions() { g_object_unref(group_); }
    GActionGroup* group() { return G_ACTION_GROUP(group_); }

    std::vector<std::string> activations; // "name" or "name(target)"

  private:
    // Takes over the caller's reference: the group holds its own once the action is added. The
    // handler keeps `this`, so the object must stay at one address while the actions can fire.
    void add(GSimpleAction* action) {
        g_signal_connect(action, "activate",
                         G_CALLBACK(+[](GSimpleAction* a, GVariant* parameter, gpointer self) {
                             // Clicking the Full Blast entry, for example, is recorded as
                             // "active-preset(Full Blast)", and quitting as plain "quit".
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

// One fan, "Left Fan" in automatic mode, and one CPU sensor, so a test changes the readout with
// two numbers.
StateSnapshot machine(std::int64_t rpm, double celsius) {
    StateSnapshot s;
    s.fans = {SnapshotFan{RawSMCFan{0, "Left Fan", rpm, 1200, 6000, rpm, "Auto"}, rpm, "Automatic", ""}};
    // The Fahrenheit value is derived to agree with the Celsius one: 50 gives 50 * 1.8 + 32 = 122.
    s.sensors = {
        RawSMCSensor{"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "flt ", celsius, celsius * 1.8 + 32}};
    return s;
}

class TrayStatusItemTest : public testing::Test {
  protected:
    void SetUp() override {
        panel_ = panelConnection();
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, hence
        // the null check there.
        ASSERT_TRUE(panel_) << "needs a session bus: run under dbus-run-session";
    }
    void TearDown() override {
        if (panel_)
            g_object_unref(panel_);
    }

    // Watchers and items are locals of the test bodies, so they are gone before TearDown drops
    // this reference.
    GDBusConnection* panel_ = nullptr;
    // A member, so it outlives the items that activate its actions.
    RecordingActions actions_;
};

TEST_F(TrayStatusItemTest, APanelReadsTheItemAndItsMenuAndClicksThrough) {
    TestWatcher watcher(panel_);
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    // Updated before the item has registered, so this state must still be the one the panel reads
    // afterwards.
    item.update(machine(2150, 83), PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    // Equality with a one-element list also rules out a second registration.
    EXPECT_EQ(watcher.items, std::vector<std::string>{item.busName()});
    EXPECT_EQ(itemStatus(panel_, item.busName()), "Active");

    // Square glyphs in the sizes panels use, and their double; 83 °C reads red in each.
    GVariant* pixmaps = itemProperty(panel_, item.busName(), "IconPixmap");
    ASSERT_TRUE(pixmaps);
    std::vector<int> sizes;
    for (gsize image = 0; image < g_variant_n_children(pixmaps); ++image) {
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        // "@ay" hands out the byte array as a variant with its own reference instead of unpacking
        // it, so it is released at the end of each round.
        g_variant_get_child(pixmaps, image, "(ii@ay)", &width, &height, &bytes);
        EXPECT_EQ(width, height);
        sizes.push_back(width);
        gsize size = 0;
        // Points into `bytes` without copying, so the variant must stay alive until the pixels are
        // counted.
        const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
        // Four bytes a pixel with no padding between rows: 16 by 16 takes 1024 bytes.
        ASSERT_EQ(size, static_cast<gsize>(width) * height * 4);
        // Counts exact matches of the opaque red, so blended edge pixels are left out.
        int redPixels = 0; // straight ARGB, alpha first
        for (gsize i = 0; i < size; i += 4)
            redPixels += argb[i] == 255 && argb[i + 1] == 250 && argb[i + 2] == 112 && argb[i + 3] == 112;
        // More than a tenth of the square: at 16 pixels that is 256 / 10 = 25, so at least 26 must
        // match.
        EXPECT_GT(redPixels, width * height / 10) << width;
        g_variant_unref(bytes);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 44, 48, 64, 96}));
    g_variant_unref(pixmaps);

    GVariant* menuPath = itemProperty(panel_, item.busName(), "Menu");
    ASSERT_TRUE(menuPath);
    EXPECT_STREQ(g_variant_get_string(menuPath, nullptr), TrayStatusItem::menuPath);
    g_variant_unref(menuPath);

    const MenuLayout layout = menuLayout(panel_, item.busName());
    // Compared as a whole, so an entry that is added, dropped, moved or marked differently fails
    // the test.
    EXPECT_EQ(layout.text, R"(Show Ventrix Window
---
Live Telemetry (disabled)
  Left Fan: 2,150 RPM (Automatic) (disabled)
  CPU Core (Average) (Top Bar): 83 °C (disabled)
  CPU Core (Average): 83 °C (disabled)
---
Fan Control Presets (disabled)
Automatic (System Controlled) (•)
Full Blast (Maximum RPM) ( )
CPU Cooling Curve (60°C - 85°C) ( )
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
    Spin Icon While Its Menu Is Open {off}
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

    // "Live Telemetry" is a disabled heading: the call for it succeeds like the others but
    // activates nothing, so five clicks leave four records.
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
    // Declared after `announced`, which it captures by reference, so the subscription ends before
    // the list goes.
    const ItemSignals signals(panel_, [&](const std::string& name, GVariant* parameters) {
        const char* status = nullptr;
        if (name == "NewStatus") {
            // "&s" borrows the string from the signal's parameters, so it is copied into the list
            // before the callback returns.
            g_variant_get(parameters, "(&s)", &status);
            announced.push_back(status);
        }
    });
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));

    PublishedSettings hidden;
    // Just this setting differs from the defaults, so the status change can be put down to it.
    hidden.settings.showMenubar = false;
    item.update(machine(2000, 50), hidden);
    // Signals arrive through the main loop, so the announcement has to be waited for.
    ASSERT_TRUE(runUntil([&] { return announced.size() == 1; }));
    EXPECT_EQ(itemStatus(panel_, item.busName()), "Passive");
    EXPECT_NE(menuLayout(panel_, item.busName()).text.find("    Show in Top Bar {off}\n"), std::string::npos);

    // Default settings show the icon again, which brings the item back without a new registration.
    item.update(machine(2000, 50), PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced, (std::vector<std::string>{"Passive", "Active"}));
    EXPECT_EQ(itemStatus(panel_, item.busName()), "Active");
}

// A stopped fan, and then another program at the fans, ask for attention until all is well.
TEST_F(TrayStatusItemTest, TroubleAsksForAttentionUntilItEnds) {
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
    // Health is set by hand: an rpm of 0 in this snapshot does not by itself mark the fan as
    // stalled.
    stalled.fans[0].health = FanHealth::stalled;
    item.update(stalled, PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return announced.size() == 1; }));
    EXPECT_EQ(itemStatus(panel_, item.busName()), "NeedsAttention");

    StateSnapshot foreign = machine(2000, 50);
    // The fan turns again but the trouble is now of another kind, so the status stays where it is.
    foreign.fans[0].health = FanHealth::foreign;
    item.update(foreign, PublishedSettings{});
    EXPECT_EQ(itemStatus(panel_, item.busName()), "NeedsAttention");

    item.update(machine(2000, 50), PublishedSettings{});
    ASSERT_TRUE(runUntil([&] { return announced.size() == 2; }));
    // Three updates but two announcements: going from stalled to foreign changes no status and so
    // sends no signal.
    EXPECT_EQ(announced, (std::vector<std::string>{"NeedsAttention", "Active"}));
}

TEST_F(TrayStatusItemTest, AnOpenMenuKeepsItsLinesAndTheFanTurnsUntilItCloses) {
    TestWatcher watcher(panel_);
    PublishedSettings spinning;
    // The fan turns with an open menu just when this setting is on, and the default menu shows it
    // off.
    spinning.settings.topbarHoverSpin = true;
    TrayStatusItem item(actions_.group(), spinning.settings, false);
    int newIcons = 0;
    const ItemSignals signals(panel_,
                              [&](const std::string& name, GVariant*) { newIcons += name == "NewIcon"; });
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    item.update(machine(3000, 60), spinning);
    const std::string before = menuLayout(panel_, item.busName()).text;
    ASSERT_NE(before.find("Left Fan: 3,000 RPM"), std::string::npos);

    // Id 0 is the root of a dbusmenu, so the event is for the menu as a whole.
    ASSERT_TRUE(menuEvent(panel_, item.busName(), 0, "opened"));
    // New readings arrive while the menu is open; its text must stay at 3,000 RPM so that lines do
    // not change under the pointer.
    item.update(machine(4100, 61), spinning);
    EXPECT_EQ(menuLayout(panel_, item.busName()).text, before);
    // The update may itself have sent a new icon, so counting starts from here. Three more with no
    // further update mean the glyph is being animated.
    const int iconsWhenOpened = newIcons;
    EXPECT_TRUE(runUntil([&] { return newIcons >= iconsWhenOpened + 3; })) << "the fan turns while open";

    ASSERT_TRUE(menuEvent(panel_, item.busName(), 0, "closed"));
    // With the menu closed, the next update reaches it again and 4,100 RPM appears.
    item.update(machine(4100, 61), spinning);
    EXPECT_NE(menuLayout(panel_, item.busName()).text.find("Left Fan: 4,100 RPM"), std::string::npos);
}

TEST_F(TrayStatusItemTest, RegistersAgainWhenAWatcherComesBack) {
    // Created before there is a watcher, so the item also has to register with one that turns up
    // later.
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    {
        TestWatcher first(panel_);
        ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    }
    // Leaving the block destroyed the first watcher and gave up its name; the item learns of this
    // through the main loop.
    ASSERT_TRUE(runUntil([&] { return !item.isRegistered(); }));
    TestWatcher second(panel_);
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    // The second watcher starts with an empty list, so the one entry is a fresh registration.
    EXPECT_EQ(second.items, std::vector<std::string>{item.busName()});
}

TEST_F(TrayStatusItemTest, WithoutATrayTheItemSaysSoOnceWhenVerbose) {
    for (const bool verbose : {true, false}) {
        SCOPED_TRACE(verbose);
        // Declared before the item, which writes to it by reference.
        std::ostringstream log;
        TrayStatusItem item(actions_.group(), VentrixSettings{}, verbose, "", log);
        // The item learns from the bus that no watcher is there; one that comes and goes is not news again.
        ASSERT_TRUE(runUntil([&] { return !verbose || !log.str().empty(); }));
        item.update(machine(2000, 50), PublishedSettings{});
        {
            TestWatcher watcher(panel_);
            ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
        }
        ASSERT_TRUE(runUntil([&] { return !item.isRegistered(); }));
        // The whole log is compared after a watcher has come and gone, so a repeated message would
        // fail here.
        EXPECT_EQ(log.str(),
                  verbose ? "ventrix: no system tray is available; the window and its menu bar stay the "
                            "way in\n"
                          : "");
    }
}

std::string stringProperty(GDBusConnection* panel, const std::string& item, const char* property) {
    GVariant* value = itemProperty(panel, item, property);
    // A missing property reads as "(none)", which keeps it apart from one that is present but
    // empty, as the label is with the icon alone.
    std::string text = value ? g_variant_get_string(value, nullptr) : "(none)";
    if (value)
        g_variant_unref(value);
    return text;
}

std::string toolTipText(GDBusConnection* panel, const std::string& item) {
    GVariant* toolTip = itemProperty(panel, item, "ToolTip");
    if (!toolTip)
        return "(none)";
    const char* title = nullptr;
    const char* description = nullptr;
    // The icon name and its pictures are skipped by the null pointers. Title and description are
    // borrowed from `toolTip`, so they are joined into a string before it is released.
    g_variant_get(toolTip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
    std::string text = std::string(title) + " | " + description;
    g_variant_unref(toolTip);
    return text;
}

// Counts the menu's LayoutUpdated (a new menu) and ItemsPropertiesUpdated (items changed in place).
class MenuSignals {
  public:
    // The subscription keeps `this` until the destructor ends it, so the object must not move in
    // between.
    explicit MenuSignals(GDBusConnection* panel) : panel_(panel) {
        // The null sender and null signal name let through every signal of the menu interface at
        // this path, whoever sends it.
        subscription_ = g_dbus_connection_signal_subscribe(
            panel_, nullptr, "com.canonical.dbusmenu", nullptr, TrayStatusItem::menuPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant*,
               gpointer self) {
                // Whatever is not LayoutUpdated counts as a property update.
                auto* signals = static_cast<MenuSignals*>(self);
                (g_str_equal(name, "LayoutUpdated") ? signals->layouts : signals->propertyUpdates)++;
            },
            this, nullptr);
    }
    ~MenuSignals() { g_dbus_connection_signal_unsubscribe(panel_, subscription_); }
    int layouts = 0;
    int propertyUpdates = 0;

  private:
    GDBusConnection* panel_;
    guint subscription_;
};

// Lets queued idle work (dbusmenu's batched updates) and bus traffic through.
void settle() {
    bool done = false;
    // The comma expression sets the flag and then returns G_SOURCE_REMOVE, so the timer fires
    // once, after 150 ms.
    g_timeout_add(
        150, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &done);
    runUntil([&] { return done; });
}

TEST_F(TrayStatusItemTest, ASimulatedMacIsNamedAtTheHeadOfTheToolTip) {
    TestWatcher watcher(panel_);
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false, "Simulated: intel-imac");
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    item.update(machine(2150, 61.2), PublishedSettings{});
    // rfind from position 0 can match at the very start or not at all, so a result of 0 means
    // "begins with".
    EXPECT_EQ(toolTipText(panel_, item.busName())
                  .rfind("Ventrix (Simulated: intel-imac) | Left Fan: 2,150 RPM\n", 0),
              0u)
        << toolTipText(panel_, item.busName());
}

TEST_F(TrayStatusItemTest, TheReadoutTravelsAsLabelAndToolTipAndEachSignalOnlyWhenItsTextChanged) {
    TestWatcher watcher(panel_);
    PublishedSettings published;
    TrayStatusItem item(actions_.group(), published.settings, false);
    // Keyed by signal name; a name not yet heard reads as 0, which lets the steps below expect no
    // NewIcon.
    std::map<std::string, int> signalCount;
    std::vector<std::string> labels;
    const ItemSignals signals(panel_, [&](const std::string& name, GVariant* parameters) {
        ++signalCount[name];
        if (name == "XAyatanaNewLabel") {
            const char* label = nullptr;
            const char* guide = nullptr;
            g_variant_get(parameters, "(&s&s)", &label, &guide);
            labels.push_back(std::string(label) + " / " + guide);
        }
    });
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    item.update(machine(2150, 61.2), published);
    ASSERT_TRUE(runUntil([&] { return signalCount["NewToolTip"] == 1; }));
    // 61.2 is shown as 61, the rounding that the ripple step below relies on.
    EXPECT_EQ(stringProperty(panel_, item.busName(), "XAyatanaLabel"), "2,150 RPM  61°C");
    // The guide is a widest-case text of eights for the panel to reserve room by, so the label can
    // change without moving its neighbours.
    EXPECT_EQ(stringProperty(panel_, item.busName(), "XAyatanaLabelGuide"), "8,888 RPM  888°C");
    // U+2068 and U+2069 isolate the preset's name, so one written right to left does not reorder
    // the text around it.
    EXPECT_EQ(toolTipText(panel_, item.busName()),
              "Ventrix | Left Fan: 2,150 RPM\nCPU Core (Average): 61 °C\nPreset: \u2068Automatic\u2069");

    // Steps build on one another, so their order matters: the totals grow from the first reading,
    // which sent one tool tip and one label.
    struct Step {
        const char* description;
        std::int64_t rpm;
        double celsius;
        bool monochrome;
        std::map<std::string, int> signalsAfter; // running totals
    };
    // The first reading was as green as the initial glyph: no new icon yet.
    const Step steps[] = {
        {"the same poll again",
         2150,
         61.2,
         false,
         {{"NewIcon", 0}, {"NewToolTip", 1}, {"XAyatanaNewLabel", 1}}},
        {"a ripple below the rounding",
         2150,
         61.4,
         false,
         {{"NewIcon", 0}, {"NewToolTip", 1}, {"XAyatanaNewLabel", 1}}},
        {"a new RPM: text, not the icon",
         2190,
         61.4,
         false,
         {{"NewIcon", 0}, {"NewToolTip", 2}, {"XAyatanaNewLabel", 2}}},
        {"warm: the glyph turns amber",
         2190,
         70,
         false,
         {{"NewIcon", 1}, {"NewToolTip", 3}, {"XAyatanaNewLabel", 3}}},
        {"monochrome: the glyph turns neutral",
         2190,
         70,
         true,
         {{"NewIcon", 2}, {"NewToolTip", 3}, {"XAyatanaNewLabel", 3}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.description);
        published.settings.topbarMonochrome = step.monochrome;
        item.update(machine(step.rpm, step.celsius), published);
        // A signal that must not come cannot be waited for, so each step allows a fixed time
        // before counting.
        settle();
        for (const auto& [name, count] : step.signalsAfter)
            EXPECT_EQ(signalCount[name], count) << name;
    }
    // From 61°C to 70°C and 2,150 to 2,190 RPM the guide has stayed the same.
    EXPECT_EQ(labels.back(), "2,190 RPM  70°C / 8,888 RPM  888°C");

    // The label follows the top-bar settings: one part, the two lines on one, or the icon alone.
    const struct {
        // twoLine is expected to make no difference to the label: with both parts shown they still
        // share one line.
        bool rpm, temp, twoLine;
        const char* label;
    } shapes[] = {{true, false, false, "2,190 RPM"},
                  {false, true, true, "70°C"},
                  {true, true, true, "2,190 RPM  70°C"},
                  {false, false, false, ""}};
    for (const auto& shape : shapes) {
        published.settings.topbarShowRpm = shape.rpm;
        published.settings.topbarShowTemp = shape.temp;
        published.settings.topbarTwoLine = shape.twoLine;
        item.update(machine(2190, 70), published);
        EXPECT_EQ(stringProperty(panel_, item.busName(), "XAyatanaLabel"), shape.label);
    }
}

TEST_F(TrayStatusItemTest, PollsUpdateTheMenuInPlaceAndThousandsOfPresetsStayAShortMenu) {
    TestWatcher watcher(panel_);
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    StateSnapshot snapshot = machine(2150, 61);
    SnapshotPresets presets;
    // Numbering from 10000 gives every name five digits, so searching for one cannot match the
    // start of another.
    for (int i = 0; i < 10000; ++i)
        presets.push_back({"preset " + std::to_string(10000 + i), "", {}});
    // Takes the place of "preset 10000" and brings an underscore, which a dbusmenu label would
    // read as a mnemonic mark.
    presets.front().name = "my_preset";
    // The snapshot gets its own constant copy, so changing `presets` later does not touch what the
    // item was given.
    snapshot.customPresets = std::make_shared<const SnapshotPresets>(presets);
    item.update(snapshot, PublishedSettings{});
    settle();

    menuLayout(panel_, item.busName()); // a panel reads the menu it shows, and hears of changes to it
    // Subscribed after the first menu has settled, so its own LayoutUpdated is not counted.
    const MenuSignals menu(panel_);
    settle();
    // Just the reading changes; the entries stay the same, so they can be updated in place.
    snapshot.fans.front().reported.actualRpm = 2400;
    item.update(snapshot, PublishedSettings{});
    EXPECT_TRUE(runUntil([&] { return menu.propertyUpdates >= 1; }));
    EXPECT_EQ(menu.layouts, 0) << "a new reading is no new menu";
    const MenuLayout layout = menuLayout(panel_, item.busName());
    EXPECT_NE(layout.text.find("  Left Fan: 2,400 RPM (Automatic) (disabled)\n"), std::string::npos);
    // The underscore is doubled so that the panel shows a single one.
    EXPECT_NE(layout.text.find("\u2068my__preset\u2069 ( )\n"), std::string::npos) << "no mnemonic";
    // The list runs from index 0 to 29, thirty entries: 10029 is the last one shown, 10030 is left
    // out, and one further entry speaks for all 10000.
    EXPECT_NE(layout.text.find("\u2068preset 10029\u2069 ( )\n"), std::string::npos);
    EXPECT_EQ(layout.text.find("preset 10030"), std::string::npos);
    ASSERT_TRUE(layout.idByLabel.count("All 10000 Custom Presets..."));

    ASSERT_TRUE(menuEvent(panel_, item.busName(), layout.idByLabel.at("\u2068my__preset\u2069"), "clicked"));
    ASSERT_TRUE(
        menuEvent(panel_, item.busName(), layout.idByLabel.at("All 10000 Custom Presets..."), "clicked"));
    // The doubled underscore belongs to the label alone; the action receives the real name. The
    // entry for the full list opens the window.
    EXPECT_EQ(actions_.activations, (std::vector<std::string>{"active-preset(my_preset)", "show-window"}));

    // Placed second, within the thirty entries listed, so the visible menu changes and not just
    // the total.
    presets.insert(presets.begin() + 1, {"a new one", "", {}});
    snapshot.customPresets = std::make_shared<const SnapshotPresets>(presets);
    item.update(snapshot, PublishedSettings{});
    EXPECT_TRUE(runUntil([&] { return menu.layouts == 1; })) << "a new preset listed is a new menu";
}

} // namespace
