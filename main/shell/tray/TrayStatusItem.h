#pragma once

#include "desktop/StatusBarController.h"
#include "tray/StatusIconRenderer.h"
#include "tray/StatusItem.h"

#include <functional>
#include <gio/gio.h>
#include <iostream>
#include <optional>
#include <ostream>
#include <vector>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

// The top-bar item as a StatusNotifierItem on the session bus, with its menu served over
// com.canonical.dbusmenu. Panels fit an item's icon into a square, so the readout travels
// three ways: the fan glyph in several square sizes, coloured by the temperature; the
// readout text as the label that some panels draw beside it; the readings in the tooltip
// that others show on hover. Menu entries activate the application's actions. The tray
// reports no hovering, so the fan turns while the menu is open instead.
class TrayStatusItem final : public StatusItem {
  public:
    static constexpr const char* objectPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    // With `verbose`, says once on `log` when no tray is there to show the item. A note (the
    // simulated Mac's) stands beside the name at the head of the tooltip.
    TrayStatusItem(GActionGroup* actions, const VentrixSettings& settings, bool verbose,
                   std::string toolTipNote = "", std::ostream& log = std::cerr);
    ~TrayStatusItem() override;
    TrayStatusItem(const TrayStatusItem&) = delete;
    TrayStatusItem& operator=(const TrayStatusItem&) = delete;

    void update(const StateSnapshot& snapshot, const PublishedSettings& published) override;

    // A tray watcher has taken the item.
    bool isRegistered() const { return registered_; }
    // Told whether a host shows the item: false while no tray watcher is on the bus (from the
    // first check on), true once one has taken the item.
    void onHostChange(std::function<void(bool hosted)> handler) { hostChanged_ = std::move(handler); }
    // The well-known bus name the item is registered under.
    const std::string& busName() const { return busName_; }

  private:
    static void handleMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* handleProperty(GDBusConnection*, const char*, const char*, const char*,
                                    const char* property, GError**, gpointer self);
    static void menuExported(GObject* source, GAsyncResult* result, gpointer self);
    static void watcherAppeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void watcherVanished(GDBusConnection*, const char*, gpointer self);
    static void registered(GObject* source, GAsyncResult* result, gpointer self);
    static gboolean menuEvent(DbusmenuMenuitem* item, const char* name, GVariant* value, guint timestamp,
                              gpointer self);
    static void menuItemActivated(DbusmenuMenuitem* item, guint timestamp, gpointer self);
    static gboolean spinFrame(gpointer self);

    GVariant* glyphPixmaps(const StatusColour& tint, double angle) const;
    std::string statusText() const;
    void refreshLabel();
    void refreshToolTip();
    void refreshIcon();
    void emitSignal(const char* name, GVariant* parameters = nullptr);
    void refreshMenu();
    void rebuildMenu(const std::vector<StatusMenuItem>& model);
    void appendMenuItems(DbusmenuMenuitem* parent, const std::vector<StatusMenuItem>& model);
    void updateMenuItems(const std::vector<StatusMenuItem>& shown, const std::vector<StatusMenuItem>& wanted,
                         std::size_t& position);
    DbusmenuMenuitem* buildMenuItem(const StatusMenuItem& model);
    void setMenuOpen(bool open);
    void updateSpin();
    void stopSpin();

    GActionGroup* actions_;
    bool verbose_;
    std::string toolTipTitle_;
    std::ostream& log_;
    StatusBarController controller_;
    StatusIconRenderer renderer_;

    GDBusConnection* connection_ = nullptr;
    std::string busName_;
    guint nameId_ = 0;
    guint objectId_ = 0;
    guint watchId_ = 0;
    GCancellable* cancellable_ = nullptr;
    bool registered_ = false;
    bool saidNoTray_ = false;
    // The tray host draws the label beside the icon; unknown hosts are taken not to.
    bool hostDrawsLabels_ = false;
    std::function<void(bool)> hostChanged_;

    DbusmenuServer* menuServer_ = nullptr;
    std::optional<std::vector<StatusMenuItem>> shownMenu_;
    std::vector<DbusmenuMenuitem*> shownItems_; // the shown menu's items, depth first

    struct ShownIcon {
        bool visible = true;
        StatusColour tint;
        double angle = 0;
        bool operator==(const ShownIcon&) const = default;
    };
    ShownIcon shownIcon_;
    GVariant* pixmaps_ = nullptr; // the glyph in every size, as last announced
    std::string status_;
    std::string label_;
    std::string guide_;
    std::string toolTip_;

    guint spinSource_ = 0;
    double spinPeriod_ = 0;
    double spinAngle_ = 0;
    gint64 lastFrameTime_ = 0;
};
