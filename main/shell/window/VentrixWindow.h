#pragma once

#include <functional>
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
    // The dashboard becomes the content and the target of the editing commands, until it is
    // destroyed or another takes its place.
    void setContent(WebKitWebView* webView);
    // A line above the dashboard with a close button; `dismissed` runs when the user closes it.
    // One notice at a time: showing another replaces it.
    void showNotice(const std::string& text, std::function<void()> dismissed);
    void hideNotice();
    void setTitle(const std::string& title);
    // Shows the window, raises it and gives it the focus.
    void present();
    void hide();
    // The light or dark look of this window's own parts, whatever the desktop prefers: its menu
    // bar, and its title bar where the X11 window manager honours the window's variant.
    void setDarkChrome(bool dark);

  private:
    static gboolean onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer);
    void addWindowActions();
    void applyChromeVariant();
    void styleMenuBar();

    GtkWindow* window_;
    GtkBox* content_;
    WebKitWebView* webView_ = nullptr;
    GtkWidget* notice_ = nullptr;
    std::function<void()> noticeDismissed_;
    bool darkChrome_ = false;
    bool chromeTold_ = false;
};
