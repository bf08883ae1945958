#include "window/DashboardView.h"

#include "ApplicationWebContext.h"
#include "DefaultBrowser.h"
#include "ModalAlert.h"
#include "headless/PollLine.h"
#include "ResourceFolder.h"
#include "services/WebAddress.h"

#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kHandlerName = "ventrix";
// A page that keeps crashing is loaded again at most this often.
constexpr std::size_t kReloadsPerWindow = 3;
constexpr double kReloadWindowSeconds = 60.0;
constexpr guint kReloadRetrySeconds = 10;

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

DashboardView::DashboardView(GtkWindow* window, Handlers handlers)
    : window_(window), handlers_(std::move(handlers)),
      reloads_(clock_, kReloadsPerWindow, kReloadWindowSeconds) {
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
    webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", applicationWebContext(),
                                            "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(webView_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    // A drop would only ask to navigate away; the view takes none.
    gtk_drag_dest_unset(GTK_WIDGET(webView_));
}

void DashboardView::loadDashboard() {
    const std::string page = resourceFolder() + "/index.html";
    std::error_code error;
    if (!std::filesystem::is_regular_file(page, error))
        return;
    pageUri_ = fileUri(page);
    // A file page may load the files beside it, which is the read access it needs.
    webkit_web_view_load_uri(webView_, pageUri_.c_str());
}

void DashboardView::pushState(const std::string& stateJson) {
    if (!ready_ || !g_utf8_validate(stateJson.data(), static_cast<gssize>(stateJson.size()), nullptr))
        return;
    evaluate("window.ventrixReceiveState && window.ventrixReceiveState(" + stateJson + ")");
}

void DashboardView::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(webView_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

bool DashboardView::isOwnPage(const char* uri) const {
    return !pageUri_.empty() && withoutFragment(uri) == pageUri_;
}

void DashboardView::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    if (!self(data)->isOwnPage(webkit_web_view_get_uri(self(data)->webView_)))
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
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    view.ready_ = true;
    if (view.handlers_.loaded)
        view.handlers_.loaded();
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
        webkit_web_view_load_uri(webView_, pageUri_.c_str());
        return;
    }
    // Crashing over and over: try again a little later rather than spin.
    retryReload_ = g_timeout_add_seconds(
        kReloadRetrySeconds,
        [](gpointer data) -> gboolean {
            self(data)->retryReload_ = 0;
            self(data)->reloadAfterCrash();
            return G_SOURCE_REMOVE;
        },
        this);
}
