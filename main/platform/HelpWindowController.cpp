/*
 * Shows the bundled manual in a WebKit view inside a window that is built once and then only
 * hidden and shown. The constructor loads the page, and every navigation the view attempts passes
 * through decidePolicy, which keeps the page in place and hands web links to the UrlOpener.
 */
#include "HelpWindowController.h"

#include "ApplicationWebContext.h"
#include "BundledResources.h"
#include "DefaultBrowser.h"
#include "SecondaryWindow.h"
#include "services/WebAddress.h"

#include <string>

namespace {

constexpr int kWidth = 820;
constexpr int kHeight = 620;
constexpr int kMinimumWidth = 680;
constexpr int kMinimumHeight = 500;

// The page is loaded without a base address, so it and its own anchors live at about:blank.
bool isThePageItself(const char* uri) {
    // A prefix match, so a jump within the page such as about:blank#presets passes as well as the
    // page's own first load.
    return g_str_has_prefix(uri, "about:blank");
}

} // namespace

HelpWindowController::HelpWindowController(UrlOpener& browser)
    : browser_(browser), window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))), webView_(nullptr) {
    WebKitWebContext* context = applicationWebContext();
    webView_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    // The view holds its own reference by now; dropping this one lets the context end with its
    // last view.
    g_object_unref(context);
    gtk_window_set_title(window_, "Ventrix™ Manual & Support");
    gtk_window_set_default_size(window_, kWidth, kHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMinimumWidth;
    minimum.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    // The handler hides the window and returns TRUE, which stops GTK from destroying it and
    // leaving window_ and webView_ dangling.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    SecondaryWindow::closeOnKeys(window_);

    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webView_, &clear);
    // Connected before the load below, so that the manual's own load is decided here too.
    g_signal_connect(webView_, "decide-policy", G_CALLBACK(decidePolicy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webView_));
    webkit_web_view_load_html(webView_, bundledText("manual.html").c_str(), nullptr);
}

HelpWindowController& HelpWindowController::shared() {
    static DefaultBrowser* browser = new DefaultBrowser;
    static HelpWindowController* controller = new HelpWindowController(*browser);
    return *controller;
}

void HelpWindowController::show() {
    SecondaryWindow::show(window_);
}

// The view never leaves the manual: a link to the web goes to the browser, anything else is
// refused.
gboolean HelpWindowController::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, HelpWindowController* self) {
    // FALSE leaves responses to WebKit's default handling; they carry no navigation action, so the
    // cast below would be wrong for them.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isThePageItself(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Only something the user did may open the browser; a navigation the page starts by itself is
    // just refused.
    if (webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        openIfWebAddress(self->browser_, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}
