#include "window/DashboardView.h"

#include "ApplicationWebContext.h"
#include "DefaultBrowser.h"
#include "ModalAlert.h"
#include "ResourceFolder.h"
#include "headless/PollLine.h"
#include "services/WebAddress.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <utility>

namespace {

constexpr const char* kHandlerName = "ventrix";
// A page that keeps crashing is loaded again at most this often.
constexpr std::size_t kReloadsPerWindow = 3;
constexpr double kReloadWindowSeconds = 60.0;
constexpr guint kReloadRetrySeconds = 10;
// A page coming back from its rest that has not loaded by then is shown loading.
constexpr guint kWakeLimitMs = 1500;

DashboardView* self(gpointer data) {
    return static_cast<DashboardView*>(data);
}

std::string fileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    return text;
}

// The address without its fragment: moving within the page is still the page.
std::string withoutFragment(const char* uri) {
    const std::string text = uri != nullptr ? uri : "";
    return text.substr(0, text.find('#'));
}

// What the page gives to keep while it rests, and takes back once it has its first state again.
constexpr const char* kViewStateScript = "window.ventrixViewState ? window.ventrixViewState() : {}";
// Resolves once two frames have been drawn: the first may have been on its way before the state came.
constexpr const char* kTwoFramesDrawn =
    "await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))); return true;";

const char* terminationReason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "ran out of memory";
    default:
        return "ended";
    }
}

} // namespace

DashboardView::DashboardView(GtkWindow* window, Handlers handlers, double restSeconds)
    : window_(window), handlers_(std::move(handlers)),
      reloads_(clock_, kReloadsPerWindow, kReloadWindowSeconds), restSeconds_(restSeconds),
      pending_(g_cancellable_new()) {
    g_signal_connect_swapped(window_, "hide",
                             G_CALLBACK(+[](gpointer data) { self(data)->onWindowHidden(); }), this);
    g_signal_connect_swapped(window_, "show", G_CALLBACK(+[](gpointer data) { self(data)->onWindowShown(); }),
                             this);
}

DashboardView::~DashboardView() {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (webView_ != nullptr)
        g_signal_handlers_disconnect_by_data(webView_, this);
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
    for (guint* source : {&restTimer_, &retryReload_, &presentLimit_})
        if (*source != 0)
            g_source_remove(*source);
}

void DashboardView::buildView() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
    // Tests follow the page through the lines it logs here; nobody else asks for it.
    if (std::getenv("VENTRIX_PAGE_TEST_LOG") != nullptr) {
        g_signal_connect(content, "script-message-received::ventrixTestLog", G_CALLBACK(onTestLog), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "ventrixTestLog");
    }
    // The application's context keeps the page's storage in the user's data folder across runs.
    WebKitWebContext* context = applicationWebContext();
    webView_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    g_signal_connect(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(webView_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    // A drop would only ask to navigate away; the view takes none.
    gtk_drag_dest_unset(GTK_WIDGET(webView_));
    webkit_web_view_set_background_color(webView_, &background_);
    if (handlers_.place)
        handlers_.place(webView_);
}

void DashboardView::loadDashboard(bool windowShown) {
    const std::string page = resourceFolder() + "/index.html";
    std::error_code error;
    if (std::filesystem::is_regular_file(page, error))
        pageUri_ = fileUri(page);
    // A window that starts hidden (at login, say) gets its page when it is first asked for.
    if (!pageUri_.empty() && !windowShown) {
        resting_ = true;
        return;
    }
    buildView();
    if (!pageUri_.empty())
        loadPage();
}

void DashboardView::loadPage() {
    // Every load starts from what the page needs for its first frame: the application's start
    // script and, once after a rest, where its lists were scrolled.
    std::string start = handlers_.pageStart ? handlers_.pageStart() : "";
    if (!g_utf8_validate(start.data(), static_cast<gssize>(start.size()), nullptr))
        start.clear();
    if (!keptView_.empty())
        start += "window.ventrixInitialView = " + std::exchange(keptView_, "") + ";\n";
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webView_);
    webkit_user_content_manager_remove_all_scripts(content);
    WebKitUserScript* script =
        webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // A file page may load the files beside it, which is the read access it needs.
    webkit_web_view_load_uri(webView_, pageUri_.c_str());
}

void DashboardView::pushState(const std::string& stateJson) {
    if (!ready_ || !g_utf8_validate(stateJson.data(), static_cast<gssize>(stateJson.size()), nullptr))
        return;
    evaluate("window.ventrixReceiveState && window.ventrixReceiveState(" + stateJson + ")");
}

void DashboardView::evaluate(const std::string& script) {
    if (!ready_) {
        scriptsWhenReady_.push_back(script);
        return;
    }
    webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool DashboardView::isOwnPage(const char* uri) const {
    return !pageUri_.empty() && withoutFragment(uri) == pageUri_;
}

void DashboardView::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    if (self(data)->webView_ == nullptr ||
        !self(data)->isOwnPage(webkit_web_view_get_uri(self(data)->webView_)))
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(value))
        return;
    gchar* text = jsc_value_to_json(value, 0);
    if (text == nullptr)
        return;
    JsonValue body = JsonValue::parse(text, nullptr, false);
    g_free(text);
    if (self(data)->handlers_.message)
        self(data)->handlers_.message(body);
}

void DashboardView::onTestLog(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    printLine(text != nullptr ? text : "");
    g_free(text);
}

void DashboardView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    DashboardView& view = *self(data);
    if (event != WEBKIT_LOAD_FINISHED || view.resting_)
        return;
    view.ready_ = true;
    if (view.handlers_.loaded)
        view.handlers_.loaded();
    for (const std::string& script : std::exchange(view.scriptsWhenReady_, {}))
        view.evaluate(script);
    if (view.shownAt_ != 0)
        view.noteWhenDrawn();
    view.presentNow();
}

// Answered later, from the dialog: the page waits in its own process, and the main loop runs on.
gboolean DashboardView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    GtkWindow* window = self(data)->window_;
    const std::string message = webkit_script_dialog_get_message(dialog);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT)
        return TRUE; // no text prompts: the page gets no dialog and no text back
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    webkit_script_dialog_ref(dialog);
    ModalAlert::show(window, confirm ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, "Ventrix", message,
                     confirm ? std::vector<std::string>{"Confirm", "Cancel"} : std::vector<std::string>{"OK"},
                     [dialog, confirm](int choice) {
                         if (confirm)
                             webkit_script_dialog_confirm_set_confirmed(dialog, choice == 0);
                         webkit_script_dialog_close(dialog);
                         webkit_script_dialog_unref(dialog);
                     });
    return TRUE;
}

// Only the dashboard itself loads here. A web link the page follows (a click) opens in the
// browser; anything else, a dropped file or a page's own redirect, is refused.
gboolean DashboardView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self(data)->isOwnPage(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        static DefaultBrowser browser;
        openIfWebAddress(browser, uri != nullptr ? uri : "");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void DashboardView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
    DashboardView& view = *self(data);
    view.ready_ = false;
    if (view.handlers_.note)
        view.handlers_.note(std::string("the dashboard's web process ") + terminationReason(reason) +
                            "; loading the dashboard again");
    view.reloadAfterCrash();
}

void DashboardView::reloadAfterCrash() {
    if (pageUri_.empty() || retryReload_ != 0)
        return;
    if (reloads_.tryAcquire()) {
        loadPage();
        return;
    }
    // Crashing over and over: try again a little later rather than spin.
    runLater(kReloadRetrySeconds * 1000, &DashboardView::retryReload_, &DashboardView::reloadAfterCrash);
}

void DashboardView::runLater(guint milliseconds, guint DashboardView::*source,
                             void (DashboardView::*action)()) {
    struct Later {
        DashboardView* view;
        guint DashboardView::*source;
        void (DashboardView::*action)();
    };
    this->*source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            const Later& later = *static_cast<Later*>(data);
            later.view->*later.source = 0;
            (later.view->*later.action)();
            return G_SOURCE_REMOVE;
        },
        new Later{this, source, action}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void DashboardView::setDark(bool dark) {
    // The page's own background in its default dark theme and in its light one: a view that is
    // still loading shows no white.
    background_ = dark ? GdkRGBA{0x15 / 255.0, 0x17 / 255.0, 0x1c / 255.0, 1}
                       : GdkRGBA{0xee / 255.0, 0xf0 / 255.0, 0xf4 / 255.0, 1};
    if (webView_ != nullptr)
        webkit_web_view_set_background_color(webView_, &background_);
}

void DashboardView::onWindowHidden() {
    if (restTimer_ != 0 || resting_ || pageUri_.empty())
        return;
    runLater(static_cast<guint>(restSeconds_ * 1000), &DashboardView::restTimer_,
             &DashboardView::letPageRest);
}

void DashboardView::presentWhenReady(std::function<void()> present) {
    if (!resting_) {
        present();
        return;
    }
    presentWhenLoaded_ = std::move(present);
    wakePage();
    runLater(kWakeLimitMs, &DashboardView::presentLimit_, &DashboardView::presentNow);
}

void DashboardView::presentNow() {
    if (presentLimit_ != 0) {
        g_source_remove(presentLimit_);
        presentLimit_ = 0;
    }
    if (const std::function<void()> present = std::exchange(presentWhenLoaded_, nullptr))
        present();
}

void DashboardView::onWindowShown() {
    if (restTimer_ != 0) {
        g_source_remove(restTimer_);
        restTimer_ = 0;
    }
    // Shown some other way than presentWhenReady(): the page comes back in the open.
    if (resting_)
        wakePage();
}

void DashboardView::letPageRest() {
    // A page still loading, or crashed and waiting to load again, has nothing to keep yet.
    if (!ready_)
        return;
    webkit_web_view_evaluate_javascript(
        webView_, kViewStateScript, -1, nullptr, nullptr, pending_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* view =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            if (gone)
                return;
            self(data)->pageAnsweredViewState(view);
            if (view != nullptr)
                g_object_unref(view);
        },
        this);
}

void DashboardView::pageAnsweredViewState(JSCValue* view) {
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) || !ready_)
        return;
    std::string kept;
    if (view != nullptr && jsc_value_is_object(view)) {
        JSCValue* editing = jsc_value_object_get_property(view, "editing");
        const bool busy = jsc_value_to_boolean(editing);
        g_object_unref(editing);
        if (busy) {
            if (handlers_.note)
                handlers_.note("the dashboard keeps its page while hidden: a dialog in it is open");
            return;
        }
        gchar* text = jsc_value_to_json(view, 0);
        kept = text != nullptr ? text : "";
        g_free(text);
    }
    keptView_ = kept;
    resting_ = true;
    ready_ = false;
    // The view holds the application's web context: with the last view gone, WebKit ends the
    // context's web and network processes too.
    g_signal_handlers_disconnect_by_data(webView_, this);
    gtk_widget_destroy(GTK_WIDGET(webView_));
    webView_ = nullptr;
    // What WebKit freed goes back to the system rather than waiting in the heap for hours.
    malloc_trim(0);
    if (handlers_.note)
        handlers_.note("the window has been hidden a while: the dashboard's page rests until it shows");
}

void DashboardView::wakePage() {
    resting_ = false;
    shownAt_ = clock_.monotonicSeconds();
    buildView();
    // The page draws its first frame from the latest state, scrolled as it was: it shows neither
    // an empty dashboard nor a jump while the first push is on its way.
    loadPage();
}

void DashboardView::noteWhenDrawn() {
    webkit_web_view_call_async_javascript_function(
        webView_, kTwoFramesDrawn, -1, nullptr, nullptr, nullptr, pending_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* drawn = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (drawn != nullptr)
                g_object_unref(drawn);
            const bool failed = error != nullptr;
            const bool gone = failed && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            if (gone)
                return;
            DashboardView& view = *self(data);
            const double shownAt = std::exchange(view.shownAt_, 0);
            if (!failed && view.handlers_.note)
                view.handlers_.note(
                    "the dashboard is back, drawn with the current state " +
                    std::to_string(std::lround((view.clock_.monotonicSeconds() - shownAt) * 1000)) +
                    " ms after the window was asked for");
        },
        this);
}
