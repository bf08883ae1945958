#pragma once

#include "desktop/StatusBarController.h"
#include "tray/StatusIconRenderer.h"
#include "tray/StatusItem.h"

#include <gio/gio.h>
#include <iostream>
#include <optional>
#include <ostream>
#include <vector>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

// The top-bar item as a StatusNotifierItem on the session bus, with its menu served over
// com.canonical.dbusmenu. The image is drawn here (text and colours need pixels, not a
// themed icon name); menu entries activate the application's actions. The tray reports no
// hovering, so the fan turns while the menu is open instead.
class TrayStatusItem final : public StatusItem {
  public:
    static constexpr const char* objectPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";

    // With `verbose`, says once on `log` when no tray is there to show the item.
    TrayStatusItem(GActionGroup* actions, const VentrixSettings& settings, bool verbose,
                   std::ostream& log = std::cerr);
    ~TrayStatusItem() override;
    TrayStatusItem(const TrayStatusItem&) = delete;
    TrayStatusItem& operator=(const TrayStatusItem&) = delete;

    void update(const StateSnapshot& snapshot, const PublishedSettings& published) override;

    // A tray watcher has taken the item.
    bool isRegistered() const { return registered_; }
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

    GVariant* iconPixmap() const;
    std::string statusText() const;
    void redraw();
    void emitSignal(const char* name, GVariant* parameters = nullptr);
    void rebuildMenu();
    DbusmenuMenuitem* buildMenuItem(const StatusMenuItem& model);
    void setMenuOpen(bool open);
    void updateSpin();
    void stopSpin();

    GActionGroup* actions_;
    bool verbose_;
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

    DbusmenuServer* menuServer_ = nullptr;
    std::optional<std::vector<StatusMenuItem>> shownMenu_;

    std::optional<StatusItemDrawing> drawn_;
    CairoSurface image_{nullptr, cairo_surface_destroy};
    std::string status_;

    guint spinSource_ = 0;
    double spinPeriod_ = 0;
    double spinAngle_ = 0;
    double drawnAngle_ = 0;
    gint64 lastFrameTime_ = 0;
};
