#include "window/DashboardView.h"

#include "ModalAlert.h"
#include "headless/PollLine.h"
#include "ResourceFolder.h"

#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kHandlerName = "ventrix";

DashboardView* self(gpointer data) {
    return static_cast<DashboardView*>(data);
}

std::string fileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    return text;
}

} // namespace

DashboardView::DashboardView(GtkWindow* window, Handlers handlers)
    : window_(window), handlers_(std::move(handlers)) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
    // Tests follow the page through the lines it logs here; nobody else asks for it.
    if (std::getenv("VENTRIX_PAGE_TEST_LOG") != nullptr) {
        g_signal_connect(content, "script-message-received::ventrixTestLog", G_CALLBACK(onTestLog), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "ventrixTestLog");
    }
    // The default context keeps the page's storage in the user's data folder across runs.
    webView_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    g_signal_connect(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(webView_, "script-dialog", G_CALLBACK(onScriptDialog), this);
}

void DashboardView::loadDashboard() {
    const std::string page = resourceFolder() + "/index.html";
    std::error_code error;
    if (!std::filesystem::is_regular_file(page, error))
        return;
    // A file page may load the files beside it, which is the read access it needs.
    webkit_web_view_load_uri(webView_, fileUri(page).c_str());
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

void DashboardView::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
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

gboolean DashboardView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    GtkWindow* window = self(data)->window_;
    const std::string message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        ModalAlert::run(window, GTK_MESSAGE_INFO, "Ventrix", message, {"OK"});
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(
            dialog,
            ModalAlert::run(window, GTK_MESSAGE_WARNING, "Ventrix", message, {"Confirm", "Cancel"}) == 0);
        return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // No text prompts: the page gets no dialog and no text back.
        return TRUE;
    default:
        return FALSE;
    }
}
