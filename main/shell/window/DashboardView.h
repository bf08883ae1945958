#pragma once

#include "support/JsonValue.h"
#include "support/RateLimit.h"
#include "support/SystemClock.h"

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

// The dashboard page in its web view: loads the shipped index.html, pushes each state into
// the page once it has loaded, hands the page's messages on, and shows the page's alert and
// confirm as modal dialogs. The view never leaves that page: every other navigation (a dropped
// file included) is refused, and only that page's messages are heard. When its web process
// ends, the page is loaded again, a few times a minute at most.
class DashboardView {
  public:
    static constexpr const char* settingsDialogHook =
        "window.openSettingsModal && window.openSettingsModal()";
    static constexpr const char* newPresetDialogHook =
        "window.openCreatePresetFromMenu && window.openCreatePresetFromMenu()";

    struct Handlers {
        // Each message body the page posts to "ventrix", as JSON.
        std::function<void(const JsonValue& body)> message;
        // Each time the page has finished loading; it is ready from the first time on.
        std::function<void()> loaded;
        // A line worth saying with --verbose.
        std::function<void(const std::string& line)> note;
    };

    // Dialogs are modal to `window`.
    DashboardView(GtkWindow* window, Handlers handlers);
    DashboardView(const DashboardView&) = delete;
    DashboardView& operator=(const DashboardView&) = delete;

    WebKitWebView* webView() const { return webView_; }
    bool isReady() const { return ready_; }

    // Loads <resources>/index.html with read access to its folder; without the file the view stays blank.
    void loadDashboard();
    // Calls the page's receive function with the state as compact JSON; only once the page is ready.
    void pushState(const std::string& stateJson);
    // Runs a script in the page, its result ignored.
    void evaluate(const std::string& script);

  private:
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void onTestLog(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self);
    bool isOwnPage(const char* uri) const;
    void reloadAfterCrash();

    GtkWindow* window_;
    Handlers handlers_;
    WebKitWebView* webView_;
    std::string pageUri_; // "" until loaded
    bool ready_ = false;
    SystemClock clock_;
    RateLimit reloads_;
    guint retryReload_ = 0;
};
