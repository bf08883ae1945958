#pragma once

#include "desktop/WindowGeometry.h"

#include <functional>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

// The main window: created once and never destroyed; closing it only hides it. Its Edit
// shortcuts (Ctrl with z, x, c, v, a) go to the dashboard's editing commands.
class VentrixWindow {
  public:
    static constexpr const char* baseTitle = "Ventrix - Thermal & Fan Controller";

    // Opens at the size, and maximised or not, as it was when last hidden or saved (in
    // `geometryFile`), fitted to this screen.
    VentrixWindow(GtkApplication* application, StateFile geometryFile);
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
    // Hiding also keeps the window's geometry for the next run.
    void hide();
    void saveGeometry();
    // The light or dark look of this window's own parts, whatever the desktop prefers: its menu
    // bar, and its title bar where the X11 window manager honours the window's variant.
    void setDarkChrome(bool dark);

  private:
    static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data);
    void addWindowActions();
    void applyChromeVariant();
    void styleMenuBar();
    void restoreGeometry();
    void noteGeometry();

    GtkWindow* window_;
    GtkBox* content_;
    WebKitWebView* webView_ = nullptr;
    GtkWidget* notice_ = nullptr;
    std::function<void()> noticeDismissed_;
    bool darkChrome_ = false;
    bool chromeTold_ = false;
    StateFile geometryFile_;
    WindowGeometry geometry_;
    std::optional<WindowGeometry> savedGeometry_;
};
