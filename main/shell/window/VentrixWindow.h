#pragma once

#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

// The main window: created once and never destroyed; closing it only hides it. Its Edit
// shortcuts (Ctrl with z, x, c, v, a) go to the dashboard's editing commands.
class VentrixWindow {
  public:
    static constexpr const char* baseTitle = "Ventrix - Thermal & Fan Controller";

    explicit VentrixWindow(GtkApplication* application);
    VentrixWindow(const VentrixWindow&) = delete;
    VentrixWindow& operator=(const VentrixWindow&) = delete;

    GtkWindow* window() const { return window_; }
    // The dashboard becomes the whole content and the target of the editing commands.
    void setContent(WebKitWebView* webView);
    void setTitle(const std::string& title);
    // Shows the window, raises it and gives it the focus.
    void present();
    void hide();
    // The title bar's light or dark look, for this window only (X11 window managers draw it).
    void setDarkTitleBar(bool dark);

  private:
    static gboolean onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer);
    void addWindowActions();
    void applyTitleBarVariant();

    GtkWindow* window_;
    WebKitWebView* webView_ = nullptr;
    bool darkTitleBar_ = false;
};
