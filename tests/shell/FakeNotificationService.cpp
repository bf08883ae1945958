/*
 * Plays the desktop's notification daemon on a D-Bus bus, so a test can read back what a program
 * asked to show. The constructor starts a thread that connects, exports the object, requests the
 * well-known name and then runs a GLib main loop until the destructor quits it. Calls are
 * dispatched on that thread and stored, while the test reads from its own; a mutex guards the
 * stored notifications and the serving flag that both threads touch.
 */
#include "FakeNotificationService.h"

#include <utility>

namespace {

const char* const kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

} // namespace

// The thread starts in the last initializer, and the header declares it after every other member,
// so the context, loop, mutex and list exist before serve() uses them.
FakeNotificationService::FakeNotificationService(std::string busAddress)
    : busAddress_(std::move(busAddress)), context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)), thread_([this] { serve(); }) {}

// The join comes before the unrefs because serve() uses the loop and context until it returns.
FakeNotificationService::~FakeNotificationService() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeNotificationService::serve() {
    // GDBus delivers an object's calls in the context that was thread-default at its registration,
    // so this push must come first for the loop below to receive them.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = connect();
    if (bus == nullptr) {
        g_main_context_pop_thread_default(context_);
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotificationService::onMethodCall, nullptr, nullptr, {}};
    // Exported before the name is requested, so a client that finds the name owned also finds the
    // object.
    const guint object = g_dbus_connection_register_object(
        bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        std::lock_guard<std::mutex> lock(mutex_);
        // If another service already holds the name, the reply is 3 and the flag stays false,
        // though the loop still runs until destruction.
        serving_ = result == 1; // primary owner
    }
    g_main_loop_run(loop_);
    // The bus connection is shared and outlives this service: give the name back for the next one.
    if (GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr))
        g_variant_unref(released);
    // The registration holds a plain pointer to this object, so it must go before the object does.
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
}

void FakeNotificationService::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* method, GVariant* parameters,
                                           GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<FakeNotificationService*>(data);
    const std::string name = method;
    if (name == "Notify") {
        const gchar* appName = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        const gchar* appIcon = nullptr;
        // The "&s" strings are borrowed from the parameters and copied into the record below.
        // Child 1, the id to replace, is not read: a replacement is recorded as a further entry.
        g_variant_get_child(parameters, 0, "&s", &appName);
        g_variant_get_child(parameters, 2, "&s", &appIcon);
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.received_.push_back({appName, appIcon, summary, body});
        // The id is the new length of the list: 1 for the first notification, 2 for the second,
        // never the 0 the specification rules out.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u)", static_cast<guint32>(self.received_.size())));
    } else if (name == "GetCapabilities") {
        // No "actions" here, so a client that checks learns that buttons are not supported.
        const gchar* capabilities[] = {"body", "sound", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "fake", "ventrix-tests", "1", "1.2"));
    } else {
        // Only CloseNotification gets here, since GDBus itself rejects methods the interface does
        // not declare. It gets an empty reply, and the entry stays in the list.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

GDBusConnection* FakeNotificationService::connect() const {
    if (busAddress_.empty())
        return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A raw address gives a new connection, and the message-bus flag makes it say Hello, without
    // which the bus would not accept its calls. Null on failure, which ends serve() early.
    return g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

bool FakeNotificationService::isServing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serving_;
}

// Returns a copy taken under the lock, so the caller can go through it while more notifications
// arrive.
std::vector<FakeNotificationService::Notification> FakeNotificationService::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}
