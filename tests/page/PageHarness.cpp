/*
 * Drives a real WebKitGTK page from a test as if its asynchronous calls were plain function calls.
 * A method starts the WebKit work, then turns the GLib main loop on its own thread until a
 * callback sets a flag; the page's posted messages and dialogs arrive through callbacks in that
 * same loop and pile up until a take method empties them. A successful load() has to come first,
 * and load(), resize() and takeMessages() all lean on evaluate() to learn how far the page has
 * come.
 */
#include "PageHarness.h"

#include <cairo.h>
#include <fstream>
#include <gtk/gtk.h>
#include <sstream>
#include <webkit2/webkit2.h>

namespace {

// Runs the main loop until the flag is set by a callback.
void iterateUntil(const bool& done) {
    // Sleeps in the loop until an event is ready. The callback that sets the flag runs inside this
    // call, so without such a callback the wait does not end.
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

void ensureGtk() {
    // The static initialiser runs once per process. The variable must be in place before WebKit
    // starts, and FALSE keeps a value the environment already has.
    static const bool ready = [] {
        // Software drawing: Xvfb has no GPU and the composited path draws blank there.
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
        return gtk_init_check(nullptr, nullptr);
    }();
    (void)ready;
}

} // namespace

struct PageHarnessCallbacks {
    // Several events come per load, and the finished one also follows a failed load, which is why
    // load() then asks for the receive function.
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<PageHarness*>(self)->loaded_ = true;
    }

    static void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        // The result keeps ownership of this value, so only the text made from it is freed here.
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        char* text = jsc_value_to_json(value, 0);
        // Text that does not parse becomes a discarded value instead of an exception thrown
        // through WebKit's C code.
        static_cast<PageHarness*>(self)->messages_.push_back(
            text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json());
        g_free(text);
    }

    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        auto* harness = static_cast<PageHarness*>(self);
        // The page's script stands still until the dialog is answered, so confirmAnswer must be
        // set before running the script that asks.
        harness->dialogs_.emplace_back(webkit_script_dialog_get_message(dialog));
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, harness->confirmAnswer);
        return TRUE; // answered here; no window of WebKit's own
    }
};

PageHarness::PageHarness(int width, int height) {
    ensureGtk();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "ventrix");
    g_signal_connect(content, "script-message-received::ventrix",
                     G_CALLBACK(PageHarnessCallbacks::messageReceived), this);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    // The view holds its own reference from here on.
    g_object_unref(content);
    g_signal_connect(view_, "load-changed", G_CALLBACK(PageHarnessCallbacks::loadChanged), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(PageHarnessCallbacks::scriptDialog), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
}

PageHarness::~PageHarness() {
    // Takes the view along as its child. The loop below then runs what is still pending while the
    // harness exists.
    gtk_widget_destroy(window_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool PageHarness::load(const std::string& pagePath) {
    GError* error = nullptr;
    char* uri = g_filename_to_uri(pagePath.c_str(), nullptr, &error);
    if (!uri) {
        lastError_ = error->message;
        g_error_free(error);
        return false;
    }
    // Cleared first: the flag is still true from an earlier load and would end the wait at once.
    loaded_ = false;
    webkit_web_view_load_uri(view_, uri);
    g_free(uri);
    iterateUntil(loaded_);
    // The page is ready once its script has defined the receive function.
    auto ready = evaluate("typeof window.ventrixReceiveState === 'function'");
    return ready && *ready == true;
}

namespace {

// Lives on the caller's stack while WebKit holds a pointer to it, which works because the caller
// waits for done before it returns.
struct ScriptCall {
    bool awaited = false; // a function body run with call_async_javascript_function
    bool done = false;
    std::optional<nlohmann::json> value;
    std::string error;
};

void scriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<ScriptCall*>(data);
    GError* error = nullptr;
    auto* view = WEBKIT_WEB_VIEW(source);
    // Each kind of start call has its own matching finish call.
    JSCValue* value = call->awaited
                          ? webkit_web_view_call_async_javascript_function_finish(view, result, &error)
                          : webkit_web_view_evaluate_javascript_finish(view, result, &error);
    if (!value) {
        call->error = error ? error->message : "no value";
        if (error)
            g_error_free(error);
    } else {
        // Undefined has no JSON text, so it becomes null and stays distinct from the empty
        // optional of a failed script.
        char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        call->value = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
        g_free(text);
        g_object_unref(value);
    }
    call->done = true;
}

} // namespace

std::optional<nlohmann::json> PageHarness::evaluate(const std::string& script) {
    ScriptCall call;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, scriptFinished, &call);
    iterateUntil(call.done);
    lastError_ = call.error;
    return call.value;
}

std::optional<nlohmann::json> PageHarness::evaluateAsync(const std::string& body) {
    ScriptCall call;
    call.awaited = true;
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, nullptr, nullptr, scriptFinished, &call);
    iterateUntil(call.done);
    lastError_ = call.error;
    return call.value;
}

void PageHarness::push(const std::string& stateJson) {
    evaluate("window.ventrixReceiveState && window.ventrixReceiveState(" + stateJson + ")");
}

std::vector<nlohmann::json> PageHarness::takeMessages() {
    // A round trip, so that everything posted so far has arrived.
    evaluate("0");
    return std::exchange(messages_, {});
}

// Needs no round trip: a dialog holds up its script, so it is recorded before evaluate() returns.
std::vector<std::string> PageHarness::takeDialogs() {
    return std::exchange(dialogs_, {});
}

void PageHarness::resize(int width, int height) {
    // Only asks for the size; the page is laid out anew later, in the loop.
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    // Wait until the page has seen the new size.
    const std::string check = "window.innerWidth === " + std::to_string(width) +
                              " && window.innerHeight === " + std::to_string(height);
    for (auto fits = evaluate(check); !fits || *fits != true; fits = evaluate(check))
        g_main_context_iteration(nullptr, TRUE);
}

bool PageHarness::snapshot(const std::string& pngPath) {
    // Two frames, so style changes made just before are painted.
    evaluateAsync("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* shot = static_cast<Shot*>(data);
            // The surface now belongs to this function, and is null when the snapshot failed.
            shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            shot->done = true;
        },
        &shot);
    iterateUntil(shot.done);
    if (!shot.surface)
        return false;
    const bool written = cairo_surface_write_to_png(shot.surface, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(shot.surface);
    return written;
}

std::string readPageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
