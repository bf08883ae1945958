#include "PanelHost.h"

#include <utility>

namespace {

const char* const kItemPath = "/StatusNotifierItem";

} // namespace

// Blocks in the main loop between checks instead of polling, so done() is tested again only after
// some event was handled. The timer provides an event after 20 seconds even if nothing else
// happens. The final done() decides the result, so a condition met just at the deadline still
// counts as success.
bool runUntil(const std::function<bool()>& done) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        20, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // An expired timer has already removed itself. One still pending must go, because it points to
    // a local variable of this call.
    if (!expired)
        g_source_remove(guard);
    return done();
}

// Opens a connection of its own instead of sharing the process-wide one, so the panel has its own
// unique name on the bus. The caller owns the reference returned.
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

// A blocking call would stop this thread's main loop, and an item or watcher served by that loop
// could never answer. Returns null when the call fails; otherwise the caller must release the
// value.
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
    GVariant* reply = call(panel, item, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    if (!reply)
        return nullptr;
    // Get wraps the property in a variant inside a tuple. The wrapping is removed here, and the
    // caller releases what is returned.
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

static void describeLayout(GVariant* node, const std::string& indent, MenuLayout& out) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    const char* label = nullptr;
    const char* type = nullptr;
    const char* toggleType = nullptr;
    gint32 toggle = -1;
    gboolean enabled = TRUE;
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "type", "&s", &type);
    g_variant_lookup(properties, "toggle-type", "&s", &toggleType);
    g_variant_lookup(properties, "toggle-state", "i", &toggle);
    g_variant_lookup(properties, "enabled", "b", &enabled);
    if (id != 0) {
        const std::string title = type ? "---" : label ? label : "";
        const bool radio = toggleType && g_str_equal(toggleType, "radio");
        const char* mark = toggle < 0 ? "" : radio ? toggle ? " (•)" : " ( )" : toggle ? " {on}" : " {off}";
        out.text += indent + title + mark + (enabled ? "" : " (disabled)") + "\n";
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

// The menu's object path, as the item names it.
static std::string menuPath(GDBusConnection* panel, const std::string& item) {
    GVariant* path = itemProperty(panel, item, "Menu");
    // "/" is a valid object path, so when the property can't be read the next call is still well
    // formed.
    std::string text = path ? g_variant_get_string(path, nullptr) : "/";
    if (path)
        g_variant_unref(path);
    return text;
}

MenuLayout menuLayout(GDBusConnection* panel, const std::string& item) {
    MenuLayout layout;
    // Asks for everything below the root: parent 0, depth -1 for no limit, and an empty list of
    // names for all properties. The reply's first child is a revision number, the second the root.
    // A failed call gives an empty layout.
    GVariant* reply = call(panel, item, menuPath(panel, item).c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply)
        return layout;
    GVariant* root = g_variant_get_child_value(reply, 1);
    describeLayout(root, "", layout);
    g_variant_unref(root);
    g_variant_unref(reply);
    return layout;
}

// The id can be taken from idByLabel in a layout read before. True means the item answered the
// call, not that the event had an effect.
bool menuEvent(GDBusConnection* panel, const std::string& item, int id, const char* event) {
    GVariant* reply = call(panel, item, menuPath(panel, item).c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u));
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

static const char* const kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

ItemSignals::ItemSignals(GDBusConnection* panel, std::function<void(const std::string&, GVariant*)> onSignal)
    : panel_(panel), onSignal_(std::move(onSignal)) {
    // No sender or signal name is given, so signals of this interface from any item at the path
    // get through. The callback holds this object's address, which is why the destructor must
    // unsubscribe.
    subscription_ = g_dbus_connection_signal_subscribe(
        panel_, nullptr, "org.kde.StatusNotifierItem", nullptr, kItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
           gpointer self) { static_cast<ItemSignals*>(self)->onSignal_(name, parameters); },
        this, nullptr);
}

ItemSignals::~ItemSignals() {
    g_dbus_connection_signal_unsubscribe(panel_, subscription_);
}

TestWatcher::TestWatcher(GDBusConnection* connection) : connection_(connection) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
            if (g_str_equal(method, "RegisterStatusNotifierItem")) {
                const char* service = nullptr;
                g_variant_get(parameters, "(&s)", &service);
                // The name is kept as the item sent it, in order of arrival. A host's registration
                // is merely acknowledged.
                static_cast<TestWatcher*>(self)->items.push_back(service);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
           gpointer) -> GVariant* {
            // Items are told that a panel is present. The list of registered items reads as empty
            // whatever has registered, since registrations are kept in items.
            if (g_str_equal(property, "IsStatusNotifierHostRegistered"))
                return g_variant_new_boolean(TRUE);
            if (g_str_equal(property, "ProtocolVersion"))
                return g_variant_new_int32(0);
            return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    objectId_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The name is claimed after the object is in place, so an item that reacts to the name can
    // register at once.
    nameId_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<TestWatcher*>(self)->owned = true; },
        nullptr, this, nullptr);
    // The name is granted through a callback, so the loop has to run. If that takes too long the
    // constructor still returns, with owned left false.
    runUntil([this] { return owned; });
}

TestWatcher::~TestWatcher() {
    // The reverse of the constructor: the name goes first, so it doesn't point to a connection
    // without the object.
    g_bus_unown_name(nameId_);
    g_dbus_connection_unregister_object(connection_, objectId_);
}
