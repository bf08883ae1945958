// The status item as a panel sees it: a watcher and a host on a private session bus
// (run under dbus-run-session) reading the item's properties and menu and clicking entries.
#include "TrayStatusItem.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

// Runs the main loop until `done` holds; a stuck bus fails the test rather than hanging it.
bool runUntil(const std::function<bool()>& done) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        20, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(guard);
    return done();
}

// A connection of its own, as a panel process has.
GDBusConnection* panelConnection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

// The item answers on this thread's main loop, so the panel calls without blocking it.
GVariant* call(GDBusConnection* connection, const std::string& name, const char* path, const char* interface,
               const char* method, GVariant* parameters) {
    struct Reply {
        GVariant* value = nullptr;
        bool done = false;
    } reply;
    g_dbus_connection_call(
        connection, name.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Reply*>(data);
            r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            r->done = true;
        },
        &reply);
    runUntil([&] { return reply.done; });
    return reply.value;
}

GVariant* itemProperty(GDBusConnection* panel, const std::string& item, const char* property) {
    GVariant* reply = call(panel, item, TrayStatusItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (!reply)
        return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
}

std::string itemStatus(GDBusConnection* panel, const std::string& item) {
    GVariant* status = itemProperty(panel, item, "Status");
    std::string text = status ? g_variant_get_string(status, nullptr) : "";
    if (status)
        g_variant_unref(status);
    return text;
}

// The menu as the panel would show it, one entry a line: "id|label|toggle-state|enabled", submenus indented.
struct MenuLayout {
    std::string text;
    std::map<std::string, int> idByLabel;
};

void describeLayout(GVariant* node, const std::string& indent, MenuLayout& out) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    const char* label = nullptr;
    const char* type = nullptr;
    gint32 toggle = -1;
    gboolean enabled = TRUE;
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "type", "&s", &type);
    g_variant_lookup(properties, "toggle-state", "i", &toggle);
    g_variant_lookup(properties, "enabled", "b", &enabled);
    if (id != 0) {
        const std::string title = type ? "---" : label ? label : "";
        out.text += indent + title + (toggle >= 0 ? toggle ? " {on}" : " {off}" : "") +
                    (enabled ? "" : " (disabled)") + "\n";
        out.idByLabel[title] = id;
    }
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_child_value(children, i);
        GVariant* inner = g_variant_get_variant(child);
        describeLayout(inner, id == 0 ? indent : indent + "    ", out);
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

MenuLayout menuLayout(GDBusConnection* panel, const std::string& item) {
    MenuLayout layout;
    GVariant* reply = call(panel, item, TrayStatusItem::menuPath, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply)
        return layout;
    GVariant* root = g_variant_get_child_value(reply, 1);
    describeLayout(root, "", layout);
    g_variant_unref(root);
    g_variant_unref(reply);
    return layout;
}

void menuEvent(GDBusConnection* panel, const std::string& item, int id, const char* event) {
    GVariant* reply = call(panel, item, TrayStatusItem::menuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    ASSERT_TRUE(reply) << event;
    g_variant_unref(reply);
}

const char* const kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// The panel's side: the watcher that items register with.
class TestWatcher {
  public:
    explicit TestWatcher(GDBusConnection* connection) : connection_(connection) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                if (g_str_equal(method, "RegisterStatusNotifierItem")) {
                    const char* service = nullptr;
                    g_variant_get(parameters, "(&s)", &service);
                    static_cast<TestWatcher*>(self)->items.push_back(service);
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
               gpointer) -> GVariant* {
                if (g_str_equal(property, "IsStatusNotifierHostRegistered"))
                    return g_variant_new_boolean(TRUE);
                if (g_str_equal(property, "ProtocolVersion"))
                    return g_variant_new_int32(0);
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr,
            {}};
        objectId_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        nameId_ = g_bus_own_name_on_connection(
            connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer self) {
                static_cast<TestWatcher*>(self)->owned = true;
            },
            nullptr, this, nullptr);
        runUntil([this] { return owned; });
    }
    ~TestWatcher() {
        g_bus_unown_name(nameId_);
        g_dbus_connection_unregister_object(connection_, objectId_);
    }

    std::vector<std::string> items;
    bool owned = false;

  private:
    GDBusConnection* connection_;
    guint objectId_ = 0;
    guint nameId_ = 0;
};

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
        menuEvent(panel_, item.busName(), layout.idByLabel.at(entry), "clicked");
    EXPECT_EQ(actions_.activations, (std::vector<std::string>{"active-preset(Full Blast)",
                                                              "toggle-show-menubar", "show-window", "quit"}));
}

TEST_F(TrayStatusItemTest, HidingFromTheTopBarMakesTheItemPassiveAtTheNextSnapshot) {
    TestWatcher watcher(panel_);
    TrayStatusItem item(actions_.group(), VentrixSettings{}, false);
    std::vector<std::string> announced;
    const guint subscription = g_dbus_connection_signal_subscribe(
        panel_, nullptr, "org.kde.StatusNotifierItem", "NewStatus", TrayStatusItem::objectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           gpointer list) {
            const char* status = nullptr;
            g_variant_get(parameters, "(&s)", &status);
            static_cast<std::vector<std::string>*>(list)->push_back(status);
        },
        &announced, nullptr);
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
    g_dbus_connection_signal_unsubscribe(panel_, subscription);
}

TEST_F(TrayStatusItemTest, AnOpenMenuKeepsItsLinesAndTheFanTurnsUntilItCloses) {
    TestWatcher watcher(panel_);
    PublishedSettings spinning;
    spinning.settings.topbarHoverSpin = true;
    TrayStatusItem item(actions_.group(), spinning.settings, false);
    int newIcons = 0;
    const guint subscription = g_dbus_connection_signal_subscribe(
        panel_, nullptr, "org.kde.StatusNotifierItem", "NewIcon", TrayStatusItem::objectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &newIcons, nullptr);
    ASSERT_TRUE(runUntil([&] { return item.isRegistered(); }));
    item.update(machine(3000, 60), spinning);
    const std::string before = menuLayout(panel_, item.busName()).text;
    ASSERT_NE(before.find("Left Fan: 3000 RPM"), std::string::npos);

    menuEvent(panel_, item.busName(), 0, "opened");
    item.update(machine(4100, 61), spinning);
    EXPECT_EQ(menuLayout(panel_, item.busName()).text, before);
    const int iconsWhenOpened = newIcons;
    EXPECT_TRUE(runUntil([&] { return newIcons >= iconsWhenOpened + 3; })) << "the fan turns while open";

    menuEvent(panel_, item.busName(), 0, "closed");
    item.update(machine(4100, 61), spinning);
    EXPECT_NE(menuLayout(panel_, item.busName()).text.find("Left Fan: 4100 RPM"), std::string::npos);
    g_dbus_connection_signal_unsubscribe(panel_, subscription);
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
