/*
 * Drives and inspects the running application over the session bus, using the `org.gtk.Actions`
 * and `org.gtk.Menus` interfaces it exports. Functions that need an answer block until it arrives
 * and read a null reply as failure, so an absent application shows up as false, an empty optional
 * or an empty list. Activation without waiting is the exception: it queues the message and flushes
 * it on the connection they all share, which keeps it ahead of later calls. Menus are fetched
 * whole as a map keyed by group and menu number, then walked from the bar down through submenu and
 * section links.
 */
#include "ApplicationBus.h"

#include <gio/gio.h>
#include <map>
#include <utility>

namespace ApplicationBus {

namespace {

const char* const kName = "com.halvane.Ventrix";
const char* const kPath = "/com/halvane/Ventrix";
const char* const kMenuBarPath = "/com/halvane/Ventrix/menus/menubar";

// Connected on first use and kept for the life of the process. A failed first attempt is kept too,
// as null.
GDBusConnection* bus() {
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

// Takes over a floating `parameters` and hands the caller a reply to unref. Null covers every
// failure alike: no such name, an error reply, 5 seconds without an answer, or a reply whose type
// differs from `replyType`. A null `replyType` accepts whatever comes back.
GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
               const char* replyType) {
    return g_dbus_connection_call_sync(bus(), kName, path, interface, method, parameters,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

using MenuId = std::pair<guint32, guint32>;
using MenuItems = std::vector<GVariant*>; // a{sv}

// "&s" borrows the text from inside the item, so it is copied into the returned string. A missing
// attribute and one of another type both give "".
std::string stringAttribute(GVariant* item, const char* name) {
    const gchar* value = nullptr;
    return g_variant_lookup(item, name, "&s", &value) ? value : "";
}

std::optional<MenuId> link(GVariant* item, const char* name) {
    guint32 group = 0;
    guint32 menu = 0;
    if (!g_variant_lookup(item, name, "(uu)", &group, &menu))
        return std::nullopt;
    return MenuId{group, menu};
}

// Every menu of the groups asked for; the exporter numbers groups from 0.
std::map<MenuId, MenuItems> allMenus() {
    GVariantBuilder groups;
    g_variant_builder_init(&groups, G_VARIANT_TYPE("au"));
    // Group numbers are only learned from the reply, so 0 to 63 are all requested. A link into a
    // higher group would find no menu in the map, and `flatten` would skip it.
    for (guint32 group = 0; group < 64; ++group)
        g_variant_builder_add(&groups, "u", group);
    GVariant* reply =
        call(kMenuBarPath, "org.gtk.Menus", "Start", g_variant_new("(au)", &groups), "(a(uuaa{sv}))");
    std::map<MenuId, MenuItems> menus;
    if (reply == nullptr)
        return menus;
    GVariantIter* entries = nullptr;
    g_variant_get(reply, "(a(uuaa{sv}))", &entries);
    guint32 group = 0;
    guint32 menu = 0;
    GVariantIter* items = nullptr;
    // The loop call releases the previous round's `items` by itself, so leaving this loop early
    // would leak the current one.
    while (g_variant_iter_loop(entries, "(uuaa{sv})", &group, &menu, &items)) {
        MenuItems& list = menus[{group, menu}];
        // Kept for the test's lifetime: a few small menus.
        for (GVariant* item = nullptr; (item = g_variant_iter_next_value(items)) != nullptr;)
            list.push_back(item);
    }
    g_variant_iter_free(entries);
    return menus;
}

// Appends to `out` in display order. `separate` is shared across the recursion because the item
// that needs the separator may sit in a deeper section. Sections [Open, Close] and [Quit] give
// false, false, true; an empty section between them leaves the flag set, so Quit still gets just
// one separator.
void flatten(const std::map<MenuId, MenuItems>& menus, MenuId id, std::vector<MenuItem>& out,
             bool& separate) {
    const auto found = menus.find(id);
    if (found == menus.end())
        return;
    for (GVariant* item : found->second) {
        if (const auto section = link(item, ":section")) {
            // Nothing precedes the first section, so it gets no separator.
            separate = !out.empty();
            flatten(menus, *section, out, separate);
            continue;
        }
        MenuItem entry{stringAttribute(item, "label"), stringAttribute(item, "action"), "",
                       stringAttribute(item, "accel"), separate};
        separate = false;
        // Looked up as a string only: an integer or boolean target yields null here and leaves
        // `entry.target` empty.
        GVariant* target = g_variant_lookup_value(item, "target", G_VARIANT_TYPE_STRING);
        if (target != nullptr) {
            entry.target = g_variant_get_string(target, nullptr);
            g_variant_unref(target);
        }
        out.push_back(entry);
    }
}

} // namespace

bool isRunning() {
    GVariant* reply = call(kPath, "org.gtk.Actions", "List", nullptr, "(as)");
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

void activate(const std::string& action, const std::optional<std::string>& parameter) {
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    if (parameter)
        g_variant_builder_add(&parameters, "v", g_variant_new_string(parameter->c_str()));
    // Not waited for: an action may hold a modal dialog open before it returns.
    g_dbus_connection_call(bus(), kName, kPath, "org.gtk.Actions", "Activate",
                           g_variant_new("(sava{sv})", action.c_str(), &parameters, nullptr), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // The call above is only queued, so flushing pushes it out before a test goes on to do
    // something that depends on it.
    g_dbus_connection_flush_sync(bus(), nullptr, nullptr);
}

// Has its own limit instead of the 5 seconds in `call`. False does not prove that the action did
// not run, since a late reply looks the same as an error.
bool activateAndWait(const std::string& action, int limitMs) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus(), kName, kPath, "org.gtk.Actions", "Activate",
        g_variant_new("(s@ava{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                      nullptr),
        nullptr, G_DBUS_CALL_FLAGS_NONE, limitMs, nullptr, nullptr);
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

namespace {

// The "v" in the format boxes `value` and takes over its floating reference. Waiting for the reply
// means the request has been handled on return, but a refusal is not reported.
void setStateTo(const std::string& action, GVariant* value) {
    GVariant* reply = call(kPath, "org.gtk.Actions", "SetState",
                           g_variant_new("(sva{sv})", action.c_str(), value, nullptr), nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
}

} // namespace

void setBooleanState(const std::string& action, bool value) {
    setStateTo(action, g_variant_new_boolean(value));
}

void setStringState(const std::string& action, const std::string& value) {
    setStateTo(action, g_variant_new_string(value.c_str()));
}

std::optional<std::string> state(const std::string& action) {
    GVariant* reply =
        call(kPath, "org.gtk.Actions", "Describe", g_variant_new("(s)", action.c_str()), "((bgav))");
    if (reply == nullptr)
        return std::nullopt;
    std::optional<std::string> text;
    GVariant* description = g_variant_get_child_value(reply, 0);
    // Third field of the description, after the enabled flag and the parameter type: an array
    // holding the state, or empty for an action without one, which then gives no value.
    GVariant* states = g_variant_get_child_value(description, 2);
    if (g_variant_n_children(states) == 1) {
        GVariant* boxed = g_variant_get_child_value(states, 0);
        GVariant* value = g_variant_get_variant(boxed);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            text = g_variant_get_string(value, nullptr);
        else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            text = g_variant_get_boolean(value) ? "true" : "false";
        g_variant_unref(value);
        g_variant_unref(boxed);
    }
    g_variant_unref(states);
    g_variant_unref(description);
    g_variant_unref(reply);
    return text;
}

// An unknown label gives an empty list, as does a failed fetch. If several bar items share the
// label, their entries follow one another.
std::vector<MenuItem> submenu(const std::string& label) {
    const std::map<MenuId, MenuItems> menus = allMenus();
    bool separate = false;
    std::vector<MenuItem> items;
    // The bar's own items carry the submenu links, so look them up directly.
    const auto top = menus.find({0, 0});
    if (top != menus.end())
        for (GVariant* item : top->second)
            if (stringAttribute(item, "label") == label)
                if (const auto id = link(item, ":submenu"))
                    flatten(menus, *id, items, separate);
    return items;
}

} // namespace ApplicationBus
