/*
 * Publishes the item and its menu on the session bus and keeps both in step with the polled state.
 * The constructor fills the item's state, registers the object and starts a bus lookup;
 * menuExported then claims the bus name and watches for the tray, and watcherAppeared registers
 * the item there. Each update feeds the controller first, then the refresh methods compare fresh
 * values with the last ones announced and signal the differences. The panel reads the values back
 * through handleProperty. Menu events travel the other way, into application actions and the open
 * flag that drives the spin timer.
 */
#include "tray/TrayStatusItem.h"

#include "MenuLabel.h"
#include "desktop/StatusItemText.h"
#include "desktop/StatusMenuModel.h"
#include "desktop/StatusSpin.h"
#include "desktop/TrayHostLabels.h"

#include <cmath>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <numbers>
#include <unistd.h>

namespace {

const char* const kItemInterface = "org.kde.StatusNotifierItem";
const char* const kWatcherName = "org.kde.StatusNotifierWatcher";
const char* const kWatcherPath = "/StatusNotifierWatcher";
// These keys attach the action name and its target to a menu item as object data: buildMenuItem
// stores them and menuItemActivated reads them back.
const char* const kActionKey = "ventrix-action";
const char* const kTargetKey = "ventrix-target";
constexpr guint kSpinFrameMilliseconds = 66; // a modest rate: the turn reads, the panel is not busy

// Every property is read-only and answered by handleProperty. Its fallback is an empty string, so
// a property of another type added here needs a branch of its own there.
const char* const kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// Square sizes a panel picks from (icon sizes 16 to 48, and their double for scaled screens).
constexpr int kIconSizes[] = {16, 22, 24, 32, 44, 48, 64, 96};

// An array without elements cannot infer its type, so the element type is spelled out. It serves
// both the hidden glyph and the pixmap fields the item leaves blank.
GVariant* emptyPixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// One image as non-premultiplied ARGB in network byte order.
GVariant* pixmapOf(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The pixels are read as 32-bit words with alpha in the top byte and colours already
    // multiplied by it, which is cairo's ARGB32 layout; the surface has to be an image surface of
    // that format.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<guchar> bytes;
    bytes.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Rows are found by stride, in bytes, because cairo may pad a row beyond width times four.
        const auto* row = reinterpret_cast<const guint32*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const guint32 pixel = row[x];
            const guint alpha = pixel >> 24;
            // Undoes the premultiplication, with half of alpha added so that the division rounds.
            // With alpha 128 a stored 64 gives (64 * 255 + 64) / 128 = 128. A fully transparent
            // pixel gives 0 and avoids dividing by zero.
            auto straight = [alpha](guint premultiplied) {
                return static_cast<guchar>(alpha == 0 ? 0 : (premultiplied * 255 + alpha / 2) / alpha);
            };
            // Pushing alpha, red, green and blue one byte at a time gives network order on a host
            // of either endianness.
            bytes.push_back(static_cast<guchar>(alpha));
            bytes.push_back(straight((pixel >> 16) & 0xFF));
            bytes.push_back(straight((pixel >> 8) & 0xFF));
            bytes.push_back(straight(pixel & 0xFF));
        }
    }
    // The bytes are copied into the variant, so the vector may go at the end of the function. The
    // "@ay" below then takes over the floating array.
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    return g_variant_new("(ii@ay)", width, height, pixels);
}

// Hosts read the description as markup.
std::string escapedMarkup(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = escaped;
    g_free(escaped);
    return result;
}

// "<Control>q" as dbusmenu's list of key combinations: [["Control", "q"]].
GVariant* shortcut(const std::string& accelerator) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    std::string rest = accelerator;
    // Peels one modifier per turn: "<Control><Shift>q" yields "Control", then "Shift", and leaves
    // "q" for the line after the loop. The size and '>' checks let a lone "<" or an unclosed
    // bracket through as the key itself instead of looping on it.
    while (rest.size() > 1 && rest.front() == '<' && rest.find('>') != std::string::npos) {
        const auto close = rest.find('>');
        g_variant_builder_add(&keys, "s", rest.substr(1, close - 1).c_str());
        rest.erase(0, close + 1);
    }
    g_variant_builder_add(&keys, "s", rest.c_str());
    GVariantBuilder combinations;
    g_variant_builder_init(&combinations, G_VARIANT_TYPE("aas"));
    // The finished key list becomes the one element of the outer list, since dbusmenu allows
    // several alternative combinations for an entry.
    g_variant_builder_add_value(&combinations, g_variant_builder_end(&keys));
    return g_variant_builder_end(&combinations);
}

} // namespace

TrayStatusItem::TrayStatusItem(GActionGroup* actions, const VentrixSettings& settings, bool verbose,
                               std::string toolTipNote, std::ostream& log)
    : actions_(G_ACTION_GROUP(g_object_ref(actions))), verbose_(verbose),
      toolTipTitle_(toolTipNote.empty() ? "Ventrix" : "Ventrix (" + toolTipNote + ")"), log_(log),
      controller_(settings) {
    // Without a session bus the ids stay 0 and the menu server null. Later updates still run, but
    // emitSignal drops its signals and refreshMenu returns at once.
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection_) {
        watcherVanished(nullptr, kWatcherName, this);
        return;
    }
    // The process id keeps the name distinct from the items of other programs on the same bus.
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // What the property getter hands out is filled before the object is registered, above all
    // pixmaps_, which it references without a null check. objectId_ is still 0, so these refreshes
    // send no signals. The label comes before the icon because the icon's visibility depends on
    // it.
    status_ = statusText();
    refreshLabel();
    refreshIcon();
    refreshToolTip();

    // Parsed once and kept for the life of the process. The null entry in the table is the
    // property setter, which a read-only interface does not need.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable = {handleMethod, handleProperty, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(connection_, objectPath, node->interfaces[0], &vtable, this,
                                                  nullptr, nullptr);
    // The path has to match the one the Menu property reports, or panels would look for the menu
    // elsewhere.
    menuServer_ = dbusmenu_server_new(menuPath);
    refreshMenu();

    // The menu server exports its object once its own bus lookup completes. A lookup asked
    // for now completes after that one, so a panel told about the item finds its menu.
    cancellable_ = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, menuExported, this);
}

void TrayStatusItem::menuExported(GObject*, GAsyncResult* result, gpointer self) {
    // A cancelled lookup gives null, and the return comes before self is touched, because the
    // destructor may have finished by then. On success the extra reference is dropped at once: the
    // item holds its own in connection_.
    GDBusConnection* connection = g_bus_get_finish(result, nullptr);
    if (!connection)
        return; // cancelled: the item is gone
    g_object_unref(connection);
    auto* item = static_cast<TrayStatusItem*>(self);
    // The name is requested before the watch begins, as watcherAppeared passes that name to the
    // tray, which uses it to reach the item.
    item->nameId_ =
        g_bus_own_name_on_connection(item->connection_, item->busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
    // The watch reports the present state first, as appeared or vanished, and then each change, so
    // a tray started later is noticed too.
    item->watchId_ =
        g_bus_watch_name_on_connection(item->connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       watcherAppeared, watcherVanished, item, nullptr);
}

TrayStatusItem::~TrayStatusItem() {
    // Comes first because it may redraw the upright glyph and emit a signal, which needs the
    // connection, the object id and the pixmaps released below.
    stopSpin();
    if (cancellable_) {
        // Pending callbacks still arrive after cancellation, but with a cancelled result, on which
        // menuExported and registered return without using the item.
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
    }
    if (watchId_)
        g_bus_unwatch_name(watchId_);
    if (nameId_)
        g_bus_unown_name(nameId_);
    if (objectId_)
        g_dbus_connection_unregister_object(connection_, objectId_);
    if (menuServer_)
        g_object_unref(menuServer_);
    if (connection_)
        g_object_unref(connection_);
    if (pixmaps_)
        g_variant_unref(pixmaps_);
    g_object_unref(actions_);
}

void TrayStatusItem::update(const StateSnapshot& snapshot, const PublishedSettings& published) {
    // The refreshes below read the controller's values and settings, so it takes the snapshot
    // before any of them runs.
    controller_.update(snapshot, published.settings);
    const std::string status = statusText();
    if (status != status_) {
        status_ = status;
        emitSignal("NewStatus", g_variant_new("(s)", status_.c_str()));
    }
    // The label is refreshed before the icon, which may hide only when there is a label to stand
    // in for it.
    refreshLabel();
    refreshIcon();
    refreshToolTip();
    // New readings can change the turning period or end the spin while the menu stays open, so the
    // timer is reconsidered after each snapshot.
    updateSpin();
    if (controller_.shouldRebuildStatusMenu())
        refreshMenu();
}

std::string TrayStatusItem::statusText() const {
    // Hiding wins over trouble: with showMenubar off the item is Passive even when there are
    // troubles. It stays registered, so switching it on again takes just a status change.
    if (!controller_.settings().showMenubar)
        return "Passive";
    return controller_.values().latestTroubles.empty() ? "Active" : "NeedsAttention";
}

// Each signal goes out only when what it announces changed: most polls move no rounded figure.
void TrayStatusItem::refreshLabel() {
    std::string label = statusLabel(controller_.values(), controller_.settings());
    std::string guide = statusLabelGuide(controller_.values(), controller_.settings());
    // Either half may change alone, for instance the guide after a settings change, and the signal
    // carries both.
    if (label == label_ && guide == guide_)
        return;
    label_ = std::move(label);
    guide_ = std::move(guide);
    emitSignal("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), guide_.c_str()));
}

void TrayStatusItem::refreshToolTip() {
    // The text is kept unescaped, and handleProperty escapes it on each read. The signal carries
    // no text, so hosts fetch the property again.
    std::string toolTip = statusToolTip(controller_.values());
    if (toolTip == toolTip_)
        return;
    toolTip_ = std::move(toolTip);
    emitSignal("NewToolTip");
}

// The glyph hides only where the label can stand in for it: there is one, and the host draws it.
void TrayStatusItem::refreshIcon() {
    const auto& settings = controller_.settings();
    const bool labelShown = !label_.empty() && hostDrawsLabels_;
    // With topbarShowIcon off and a label present, the glyph still shows on a host that does not
    // draw labels, as the item would otherwise be blank there. The angle is part of the
    // comparison, so each spin frame counts as a new picture.
    const ShownIcon icon{settings.topbarShowIcon || !labelShown, glyphTint(controller_.values(), settings),
                         spinAngle_};
    // The null check forces the first drawing even when the wanted icon equals the default
    // ShownIcon.
    if (pixmaps_ && shownIcon_ == icon)
        return;
    shownIcon_ = icon;
    if (pixmaps_)
        g_variant_unref(pixmaps_);
    // Sinking turns the floating result into a reference this object owns, which the next refresh
    // or the destructor releases.
    pixmaps_ = g_variant_ref_sink(icon.visible ? glyphPixmaps(icon.tint, icon.angle) : emptyPixmaps());
    emitSignal("NewIcon");
}

void TrayStatusItem::emitSignal(const char* name, GVariant* parameters) {
    // Emitting consumes floating parameters. When nothing can be sent they are sunk and released
    // here, so callers can build them without checking for a connection.
    if (connection_ && objectId_)
        g_dbus_connection_emit_signal(connection_, nullptr, objectPath, kItemInterface, name, parameters,
                                      nullptr);
    else if (parameters)
        g_variant_unref(g_variant_ref_sink(parameters));
}

GVariant* TrayStatusItem::glyphPixmaps(const StatusColour& tint, double angle) const {
    GVariantBuilder images;
    g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
    // The host chooses the size, so each change draws all of them. The eight squares hold 19892
    // pixels, or 79568 bytes at four bytes each, for every frame of the spin.
    for (const int size : kIconSizes) {
        const CairoSurface glyph = renderer_.renderGlyph(size, tint, angle);
        g_variant_builder_add_value(&images, pixmapOf(glyph.get()));
    }
    return g_variant_builder_end(&images);
}

void TrayStatusItem::handleMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<TrayStatusItem*>(self);
    // Activate is the one method with an effect. The others get the same empty reply, so the
    // calling panel is not left waiting for an answer.
    if (g_str_equal(method, "Activate"))
        g_action_group_activate_action(item->actions_, "show-window", nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TrayStatusItem::handleProperty(GDBusConnection*, const char*, const char*, const char*,
                                         const char* property, GError**, gpointer self) {
    auto* item = static_cast<TrayStatusItem*>(self);
    // GDBus takes over the returned variant, so each branch has to return a new value or an added
    // reference.
    const std::string name = property;
    if (name == "Category")
        return g_variant_new_string("Hardware");
    if (name == "Id")
        return g_variant_new_string("com.halvane.Ventrix");
    if (name == "Title")
        return g_variant_new_string("Ventrix");
    if (name == "Status")
        return g_variant_new_string(item->status_.c_str());
    if (name == "WindowId")
        return g_variant_new_int32(0);
    // The extra reference is the one GDBus releases; without it the first read would free the
    // array pixmaps_ still points to.
    if (name == "IconPixmap")
        return g_variant_ref(item->pixmaps_);
    if (name == "AttentionIconPixmap")
        return emptyPixmaps();
    // The order is icon name, icon pixels, title, description. The icon fields stay empty because
    // the glyph already shows in the panel.
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), item->toolTipTitle_.c_str(),
                             escapedMarkup(item->toolTip_).c_str());
    if (name == "XAyatanaLabel")
        return g_variant_new_string(item->label_.c_str());
    if (name == "XAyatanaLabelGuide")
        return g_variant_new_string(item->guide_.c_str());
    // Tells hosts to prefer opening the menu over sending Activate on a click.
    if (name == "ItemIsMenu")
        return g_variant_new_boolean(TRUE);
    if (name == "Menu")
        return g_variant_new_object_path(menuPath);
    return g_variant_new_string(""); // the icon names: the item has pixels only
}

namespace {

// The program of the process that owns a bus name, from its command line; empty when unknown.
std::string programOwning(GDBusConnection* connection, const char* name) {
    // Asks the bus daemon for the owner's process id and waits for the reply, then reads that
    // process's command line from /proc. Failure at either step leaves the result empty.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply)
        return "";
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    gchar* commandLine = nullptr;
    std::string program;
    if (g_file_get_contents(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), &commandLine, nullptr,
                            nullptr))
        program = commandLine; // up to the first NUL: the program itself
    g_free(commandLine);
    return program;
}

} // namespace

void TrayStatusItem::watcherAppeared(GDBusConnection* connection, const char*, const char*, gpointer self) {
    // Runs for each new owner of the watcher name, so a restarted panel gets the item registered
    // again. Label support is looked up first, because the new host may need the glyph that the
    // previous one allowed to hide.
    auto* item = static_cast<TrayStatusItem*>(self);
    item->hostDrawsLabels_ = trayHostDrawsLabels(programOwning(connection, kWatcherName));
    item->refreshIcon();
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item->busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           item->cancellable_, registered, item);
}

void TrayStatusItem::registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error) {
        // Cancellation means the item is being destroyed, so self must not be used. Any other
        // error is handled as if there were no tray.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (!cancelled)
            watcherVanished(nullptr, kWatcherName, self);
        return;
    }
    g_variant_unref(reply);
    auto* item = static_cast<TrayStatusItem*>(self);
    item->registered_ = true;
    if (item->hostChanged_)
        item->hostChanged_(true);
}

void TrayStatusItem::watcherVanished(GDBusConnection*, const char*, gpointer self) {
    // Reached from the name watch, from a failed registration and from the constructor when there
    // is no bus. The connection and name are unused, which is why the last two can pass null for
    // the connection.
    auto* item = static_cast<TrayStatusItem*>(self);
    item->registered_ = false;
    // The flag holds the message to one line even when trays come and go repeatedly.
    if (item->verbose_ && !item->saidNoTray_) {
        item->log_ << "ventrix: no system tray is available; the window and its menu bar stay the way in\n";
        item->log_.flush();
        item->saidNoTray_ = true;
    }
    if (item->hostChanged_)
        item->hostChanged_(false);
}

// A poll changes the telemetry lines: those are set on the items already shown. Only a
// change of what the menu holds (a preset added, the fans gone) builds a new menu.
void TrayStatusItem::refreshMenu() {
    if (!menuServer_)
        return;
    std::vector<StatusMenuItem> model = controller_.statusMenu();
    if (shownMenu_ && *shownMenu_ == model)
        return;
    // Updating in place keeps the items a panel is already showing, so an open menu is not
    // replaced under the pointer by a poll.
    if (shownMenu_ && sameMenuStructure(*shownMenu_, model)) {
        std::size_t position = 0;
        updateMenuItems(*shownMenu_, model, position);
    } else {
        rebuildMenu(model);
    }
    // Stored last, since updateMenuItems compares against the previous model to find what changed.
    shownMenu_ = std::move(model);
}

void TrayStatusItem::rebuildMenu(const std::vector<StatusMenuItem>& model) {
    // These pointers are borrowed from the old tree and must go before the new root replaces it.
    // The root itself is not listed, so position 0 is the first entry.
    shownItems_.clear();
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(menuEvent), this);
    appendMenuItems(root, model);
    dbusmenu_server_set_root(menuServer_, root);
    // The server keeps its own reference to the root, as a parent does to each appended child, so
    // the creator's reference is dropped in both places.
    g_object_unref(root);
}

void TrayStatusItem::appendMenuItems(DbusmenuMenuitem* parent, const std::vector<StatusMenuItem>& model) {
    for (const auto& entry : model) {
        DbusmenuMenuitem* child = buildMenuItem(entry);
        dbusmenu_menuitem_child_append(parent, child);
        g_object_unref(child);
    }
}

void TrayStatusItem::updateMenuItems(const std::vector<StatusMenuItem>& shown,
                                     const std::vector<StatusMenuItem>& wanted, std::size_t& position) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Follows the order in which buildMenuItem filled the list, each item before its submenu.
        // For Open, Presets with two entries, and Quit, the positions are 0, 1, 2 and 3, then 4.
        // The position is passed by reference so that Quit is counted after the entries below
        // Presets.
        DbusmenuMenuitem* item = shownItems_[position++];
        // Both models must have the same shape. Action, target, accelerator and toggle kind are
        // not updated here, so a change in one of them has to lead to a rebuild.
        const StatusMenuItem& before = shown[i];
        const StatusMenuItem& after = wanted[i];
        if (before.title != after.title)
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                           literalMenuLabel(after.title).c_str());
        if (before.tooltip != after.tooltip)
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_ACCESSIBLE_DESC,
                                           after.tooltip.c_str());
        if (before.enabled != after.enabled)
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, after.enabled);
        // The new value is dereferenced, so an entry that loses its toggle altogether must not
        // come this way.
        if (before.checked != after.checked)
            dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                               *after.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                              : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        updateMenuItems(before.submenu, after.submenu, position);
    }
}

DbusmenuMenuitem* TrayStatusItem::buildMenuItem(const StatusMenuItem& model) {
    // The caller receives the creation reference; appendMenuItems drops it once the parent holds
    // the child.
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    shownItems_.push_back(item); // owned by the menu tree, which lives until the next rebuild
    // Separators have already joined shownItems_ above, which keeps its positions aligned with the
    // model's entries.
    if (model.isSeparator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        return item;
    }
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, literalMenuLabel(model.title).c_str());
    if (!model.tooltip.empty())
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_ACCESSIBLE_DESC, model.tooltip.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, model.enabled);
    // An empty optional means an entry without a toggle, while a held false means a toggle that is
    // off.
    if (model.checked) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       model.radio ? DBUSMENU_MENUITEM_TOGGLE_RADIO
                                                   : DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           *model.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                          : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
    if (!model.accelerator.empty())
        dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                               shortcut(model.accelerator));
    if (!model.action.empty()) {
        // The strings are copied and freed with the item, because the model they come from is
        // replaced on later refreshes.
        g_object_set_data_full(G_OBJECT(item), kActionKey, g_strdup(model.action.c_str()), g_free);
        if (model.target)
            g_object_set_data_full(G_OBJECT(item), kTargetKey, g_strdup(model.target->c_str()), g_free);
        // Connected just for entries with an action, so menuItemActivated can count on finding a
        // name.
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(menuItemActivated), this);
    }
    if (!model.submenu.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, "submenu");
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(menuEvent), this);
        appendMenuItems(item, model.submenu);
    }
    return item;
}

// The menu and its submenu share one open flag: either closing clears it.
gboolean TrayStatusItem::menuEvent(DbusmenuMenuitem*, const char* name, GVariant*, guint, gpointer self) {
    auto* item = static_cast<TrayStatusItem*>(self);
    if (g_str_equal(name, DBUSMENU_MENUITEM_EVENT_OPENED))
        item->setMenuOpen(true);
    else if (g_str_equal(name, DBUSMENU_MENUITEM_EVENT_CLOSED))
        item->setMenuOpen(false);
    // FALSE leaves the event unhandled, so the library carries on with its own processing of it.
    return FALSE;
}

void TrayStatusItem::menuItemActivated(DbusmenuMenuitem* menuItem, guint, gpointer self) {
    auto* item = static_cast<TrayStatusItem*>(self);
    const auto* action = static_cast<const char*>(g_object_get_data(G_OBJECT(menuItem), kActionKey));
    const auto* target = static_cast<const char*>(g_object_get_data(G_OBJECT(menuItem), kTargetKey));
    // The target travels as a string parameter, whose floating reference the activation takes
    // over; an entry without one activates its action with no parameter.
    g_action_group_activate_action(item->actions_, action, target ? g_variant_new_string(target) : nullptr);
}

void TrayStatusItem::setMenuOpen(bool open) {
    // The controller decides from the flag whether there is a spin period; updateSpin then starts
    // or stops the timer at once rather than at the next poll.
    controller_.setStatusMenuOpen(open);
    updateSpin();
}

// Frames run only while the menu is open; a closed menu costs nothing.
void TrayStatusItem::updateSpin() {
    const auto period = controller_.spinPeriod();
    if (!period) {
        stopSpin();
        return;
    }
    // A running timer keeps its period when the change is too small to matter by
    // spinPeriodNeedsRestart.
    if (spinSource_ && !spinPeriodNeedsRestart(spinPeriod_, *period))
        return;
    // Set before the timer exists because spinFrame divides by it. A running timer just picks up
    // the new period, so the glyph changes speed without jumping.
    spinPeriod_ = *period;
    if (!spinSource_) {
        // Starts the clock now; otherwise the first frame would count the whole time since the
        // previous spin.
        lastFrameTime_ = g_get_monotonic_time();
        spinSource_ = g_timeout_add(kSpinFrameMilliseconds, spinFrame, this);
    }
}

gboolean TrayStatusItem::spinFrame(gpointer self) {
    auto* item = static_cast<TrayStatusItem*>(self);
    const gint64 now = g_get_monotonic_time();
    // Uses the time really elapsed, so a late frame turns further and the speed holds. After 66 ms
    // at a period of 2 s this is 0.033 turns, about 0.21 radians.
    const double turns = static_cast<double>(now - item->lastFrameTime_) / G_USEC_PER_SEC / item->spinPeriod_;
    item->lastFrameTime_ = now;
    // Wrapping at a full turn keeps the angle small however long the menu stays open.
    item->spinAngle_ = std::fmod(item->spinAngle_ + turns * 2 * std::numbers::pi, 2 * std::numbers::pi);
    item->refreshIcon();
    return G_SOURCE_CONTINUE;
}

void TrayStatusItem::stopSpin() {
    // May be called with no timer running, as updateSpin does on each update without a period.
    // Clearing the id prevents a second removal and lets the next spin start.
    if (spinSource_) {
        g_source_remove(spinSource_);
        spinSource_ = 0;
    }
    // Returns the glyph to its upright position, and skips the redraw when it is already there.
    if (spinAngle_ != 0) {
        spinAngle_ = 0;
        refreshIcon();
    }
}
