#pragma once

#include "support/JsonValue.h"
#include "support/RateLimit.h"
#include "support/SystemClock.h"

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

// The dashboard page in its web view: loads the shipped index.html, pushes each state into
// the page once it has loaded, hands the page's messages on, and shows the page's alert and
// confirm as modal dialogs. The view never leaves that page: every other navigation (a dropped
// file included) is refused, and only that page's messages are heard. When its web process
// ends, the page is loaded again, a few times a minute at most.
//
// A page nobody sees for minutes costs a web process all the same: once its window has been
// hidden for `restSeconds`, the view lets the page and its process go, keeping where its lists
// were scrolled, and loads it again before the window shows. A page with a dialog open keeps
// what the user is editing: it is not let go.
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
        // Puts each new web view in the window: the first, and each one built when the page
        // comes back from its rest.
        std::function<void(WebKitWebView* view)> place;
        // What the page runs before its own scripts at each load, to draw its first frame
        // current: window.ventrixInitialState and anything the page reads before it.
        std::function<std::string()> pageStart;
    };

    static constexpr double defaultRestSeconds = 120;

    // Dialogs are modal to `window`, whose hiding and showing the view follows.
    DashboardView(GtkWindow* window, Handlers handlers, double restSeconds = defaultRestSeconds);
    ~DashboardView();
    DashboardView(const DashboardView&) = delete;
    DashboardView& operator=(const DashboardView&) = delete;

    bool isReady() const { return ready_; }

    // Loads <resources>/index.html with read access to its folder; without the file the view stays
    // blank. A window not shown yet gets its page when it is first asked for.
    void loadDashboard(bool windowShown);
    // Calls the page's receive function with the state as compact JSON; only once the page is ready.
    void pushState(const std::string& stateJson);
    // Runs `present`, which shows the window, once the page can be seen current: at once, or
    // when a page that rested has loaded again (or a second and a half has passed).
    void presentWhenReady(std::function<void()> present);
    // The colour the view shows until the page draws, to match the dashboard's dark or light theme.
    void setDark(bool dark);
    // Runs a script in the page, its result ignored; one sent before the page is ready (loading,
    // resting, loading again) runs once it is.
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
    void buildView();
    void loadPage();
    // Runs `action` once after `milliseconds`; `source` holds the timer until then (0 after).
    void runLater(guint milliseconds, guint DashboardView::*source, void (DashboardView::*action)());
    bool isOwnPage(const char* uri) const;
    void reloadAfterCrash();
    void onWindowHidden();
    void onWindowShown();
    // Asks the page what to keep, then ends its web process unless the window showed meanwhile.
    void letPageRest();
    void pageAnsweredViewState(JSCValue* view);
    void wakePage();
    void presentNow();
    // Once the page that came back is drawn with its first state, says how long that took.
    void noteWhenDrawn();

    GtkWindow* window_;
    Handlers handlers_;
    WebKitWebView* webView_ = nullptr; // none while the page rests
    std::string pageUri_;              // "" until loaded
    bool ready_ = false;
    SystemClock clock_;
    RateLimit reloads_;
    guint retryReload_ = 0;
    double restSeconds_;
    guint restTimer_ = 0;
    bool resting_ = false;
    // The page's scroll positions when it was let go, as JSON; "" when there is none to restore.
    std::string keptView_;
    GdkRGBA background_{0x15 / 255.0, 0x17 / 255.0, 0x1c / 255.0, 1};
    std::vector<std::string> scriptsWhenReady_;
    double shownAt_ = 0; // when the resting page was asked for; 0 once it is drawn
    std::function<void()> presentWhenLoaded_;
    guint presentLimit_ = 0;
    // Cancels the page's answers still to come when the view goes.
    GCancellable* pending_;
};
