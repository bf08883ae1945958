#include "window/VentrixWindow.h"

#include <gdk/gdkx.h>

namespace {

constexpr WindowSize kDefaultSize{1040, 680};
// Small enough for an 800x600 screen with a panel and the window manager's title bar: the
// dashboard turns to one column that scrolls below its full width.
constexpr WindowSize kMinimumSize{760, 480};

// An action's name and the WebKit command it runs. Both are string literals, so the pointers stay
// valid for as long as an action keeps them.
struct EditCommand {
    const char* action;
    const char* command;
};

constexpr EditCommand kEditCommands[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

VentrixWindow* self(gpointer data) {
    return static_cast<VentrixWindow*>(data);
}

// Adds a stateless action without a parameter. The window must be a GtkApplicationWindow, as a
// plain GtkWindow is no action map. The map takes its own reference, so the one from
// g_simple_action_new is dropped here.
void addAction(GtkWindow* window, const char* name, GCallback callback, gpointer data) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", callback, data);
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
    g_object_unref(action);
}

// The menu bar in the dashboard's panel colours, light or dark, whatever the desktop prefers.
const char* const kMenuBarCss =
    "menubar.ventrix-dark { background: #1d2027; color: #e7e9ee; box-shadow: none;"
    "  border-bottom: 1px solid #2e333d; }"
    "menubar.ventrix-dark > menuitem { color: #e7e9ee; }"
    "menubar.ventrix-dark > menuitem:hover { background: #2e333d; color: #ffffff; }"
    "menubar.ventrix-light { background: #f5f6f9; color: #1c1c1e; box-shadow: none;"
    "  border-bottom: 1px solid #dcdfe6; }"
    "menubar.ventrix-light > menuitem { color: #1c1c1e; }"
    "menubar.ventrix-light > menuitem:hover { background: #dcdfe6; color: #000000; }"
    // Until the dashboard draws, the window shows the page's own background, not the desktop's.
    "window.ventrix-dark { background-color: #15171c; }"
    "window.ventrix-light { background-color: #eef0f4; }"
    // The notice above the dashboard, in the dashboard's amber, on either theme.
    "infobar.ventrix-notice > revealer > box { background: #f5c211; color: #1c1c1e; }"
    "infobar.ventrix-notice label { color: #1c1c1e; }";

void provideMenuBarStyle() {
    static bool provided = false;
    if (provided)
        return;
    provided = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kMenuBarCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// The application window keeps its menu bar as an internal child.
GtkWidget* menuBarOf(GtkWindow* window) {
    GtkWidget* found = nullptr;
    gtk_container_forall(
        GTK_CONTAINER(window),
        [](GtkWidget* child, gpointer data) {
            if (GTK_IS_MENU_BAR(child))
                *static_cast<GtkWidget**>(data) = child;
        },
        &found);
    return found;
}

// The work area of the screen the window opens on (the primary monitor), or nothing known.
WindowSize primaryWorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

} // namespace

VentrixWindow::VentrixWindow(GtkApplication* application, StateFile geometryFile)
    : window_(GTK_WINDOW(gtk_application_window_new(application))), geometryFile_(std::move(geometryFile)) {
    gtk_window_set_title(window_, baseTitle);
    GdkGeometry minimum{};
    minimum.min_width = kMinimumSize.width;
    minimum.min_height = kMinimumSize.height;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    restoreGeometry();
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
    content_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(content_));
    gtk_widget_show(GTK_WIDGET(content_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                         self(data)->noteGeometry();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                         self(data)->noteGeometry();
                         return FALSE;
                     }),
                     this);
    // GTK sets the variant from the desktop's preference when the window is made, each time it
    // maps and when that preference changes, and builds the menu bar anew when the desktop takes
    // menus over or gives them back; ours is set after it each time.
    const auto reapply = G_CALLBACK(+[](gpointer data) { self(data)->applyChromeVariant(); });
    for (const char* signal : {"realize", "map"})
        g_signal_connect_data(window_, signal, reapply, this, nullptr,
                              GConnectFlags(G_CONNECT_AFTER | G_CONNECT_SWAPPED));
    for (const char* setting : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name",
                                "notify::gtk-shell-shows-menubar"})
        g_signal_connect_data(gtk_settings_get_default(), setting, reapply, this, nullptr,
                              GConnectFlags(G_CONNECT_AFTER | G_CONNECT_SWAPPED));
    addWindowActions();
}

void VentrixWindow::addWindowActions() {
    addAction(window_, "minimize", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                  gtk_window_iconify(self(data)->window_);
              }),
              this);
    addAction(window_, "zoom", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                  GtkWindow* window = self(data)->window_;
                  if (gtk_window_is_maximized(window))
                      gtk_window_unmaximize(window);
                  else
                      gtk_window_maximize(window);
              }),
              this);
    // Hides directly instead of asking GTK to close the window, so no delete-event is raised; the
    // result is the same.
    addAction(window_, "close",
              G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { self(data)->hide(); }), this);
    // These do not go through addAction because each action carries its command as object data,
    // which lets one callback without captures serve them all. No destroy function is given, as
    // the strings are literals.
    for (const EditCommand& edit : kEditCommands) {
        GSimpleAction* action = g_simple_action_new(edit.action, nullptr);
        g_object_set_data(G_OBJECT(action), "editing-command", const_cast<char*>(edit.command));
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                             WebKitWebView* webView = self(data)->webView_;
                             // Before setContent there is no page to edit, and the command is
                             // dropped.
                             if (webView != nullptr)
                                 webkit_web_view_execute_editing_command(
                                     webView, static_cast<const char*>(
                                                  g_object_get_data(G_OBJECT(action), "editing-command")));
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(action));
        g_object_unref(action);
    }
}

// Closing keeps the window and its page: the application goes on in the background.
gboolean VentrixWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    self(data)->hide();
    return TRUE;
}

void VentrixWindow::setContent(WebKitWebView* webView) {
    webView_ = webView;
    // The dashboard lets its view go while the window has long been hidden, and brings a new one.
    g_signal_connect(webView, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                         if (self(data)->webView_ == WEBKIT_WEB_VIEW(gone))
                             self(data)->webView_ = nullptr;
                     }),
                     this);
    gtk_box_pack_end(content_, GTK_WIDGET(webView), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(webView));
}

void VentrixWindow::showNotice(const std::string& text, std::function<void()> dismissed) {
    hideNotice();
    provideMenuBarStyle();
    notice_ = gtk_info_bar_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(notice_), "ventrix-notice");
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice_), TRUE);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice_))), label);
    noticeDismissed_ = std::move(dismissed);
    g_signal_connect(notice_, "response", G_CALLBACK(+[](GtkInfoBar*, gint, gpointer data) {
                         auto* window = self(data);
                         const std::function<void()> dismissed = std::move(window->noticeDismissed_);
                         window->hideNotice();
                         if (dismissed)
                             dismissed();
                     }),
                     this);
    gtk_box_pack_start(content_, notice_, FALSE, FALSE, 0);
    gtk_widget_show_all(notice_);
}

void VentrixWindow::hideNotice() {
    if (notice_ == nullptr)
        return;
    gtk_widget_destroy(notice_);
    notice_ = nullptr;
    noticeDismissed_ = nullptr;
}

void VentrixWindow::setTitle(const std::string& title) {
    // Every poll names the model again; only a new title goes to the window manager.
    if (g_strcmp0(gtk_window_get_title(window_), title.c_str()) == 0)
        return;
    gtk_window_set_title(window_, title.c_str());
}

void VentrixWindow::present() {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void VentrixWindow::hide() {
    saveGeometry();
    gtk_widget_hide(GTK_WIDGET(window_));
}

// The size kept, or the default, within this screen; a size the screen cannot hold opens
// maximised, which the window manager fits to the screen exactly.
void VentrixWindow::restoreGeometry() {
    const std::optional<WindowGeometry> kept = WindowGeometry::read(geometryFile_);
    const WindowSize wanted = kept ? kept->size : kDefaultSize;
    const WindowSize workArea = primaryWorkArea();
    const WindowSize size = fittedWindowSize(wanted, workArea, kMinimumSize);
    gtk_window_set_default_size(window_, size.width, size.height);
    geometry_ = {size, (kept && kept->maximized) || size != wanted};
    if (geometry_.maximized)
        gtk_window_maximize(window_);
}

void VentrixWindow::noteGeometry() {
    const bool maximized = gtk_window_is_maximized(window_);
    if (!maximized)
        gtk_window_get_size(window_, &geometry_.size.width, &geometry_.size.height);
    geometry_.maximized = maximized;
}

void VentrixWindow::saveGeometry() {
    if (geometry_ != savedGeometry_) {
        geometry_.write(geometryFile_);
        savedGeometry_ = geometry_;
    }
}

void VentrixWindow::setDarkChrome(bool dark) {
    // Every poll tells the theme again. Only a change goes to the X server; the menu bar's class
    // costs nothing when it is there already, and a menu bar GTK has built anew gets it.
    const bool changed = !chromeTold_ || dark != darkChrome_;
    chromeTold_ = true;
    darkChrome_ = dark;
    if (changed)
        applyChromeVariant();
    else
        styleMenuBar();
}

void VentrixWindow::applyChromeVariant() {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (window != nullptr && GDK_IS_X11_WINDOW(window))
        gdk_x11_window_set_theme_variant(window, const_cast<char*>(darkChrome_ ? "dark" : "light"));
    styleMenuBar();
}

void VentrixWindow::styleMenuBar() {
    provideMenuBarStyle();
    GtkStyleContext* windowStyle = gtk_widget_get_style_context(GTK_WIDGET(window_));
    gtk_style_context_remove_class(windowStyle, darkChrome_ ? "ventrix-light" : "ventrix-dark");
    gtk_style_context_add_class(windowStyle, darkChrome_ ? "ventrix-dark" : "ventrix-light");
    if (GtkWidget* menuBar = menuBarOf(window_)) {
        GtkStyleContext* style = gtk_widget_get_style_context(menuBar);
        gtk_style_context_remove_class(style, darkChrome_ ? "ventrix-light" : "ventrix-dark");
        gtk_style_context_add_class(style, darkChrome_ ? "ventrix-dark" : "ventrix-light");
    }
}
