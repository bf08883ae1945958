/*
 * Drives a live WebKitGTK view as if its calls were synchronous. A WebKit request is started with
 * a pointer to a local result, and the default main context is then iterated until the callback
 * marks that result done. Signal callbacks meanwhile collect posted messages and dialog texts in
 * the harness, and the take methods hand them over and leave the lists empty. A key press is
 * confirmed through a counter script injected into the page, so sending one relies on evaluate as
 * well.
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
    // Blocks inside GLib until a source is ready rather than spinning. There is no time limit: the
    // wait ends only when a callback run from this loop sets the flag.
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

void ensureGtk() {
    // A function-local static, so the set-up runs once per process however many harnesses are
    // made. The FALSE keeps a value the environment already has.
    static const bool ready = [] {
        // Software drawing: Xvfb has no GPU and the composited path draws blank there.
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
        return gtk_init_check(nullptr, nullptr);
    }();
    (void)ready;
}

// Counts the key events the page gets, before any of its own handlers can stop them: a key event
// reaches the page later than the call that sent it.
const char* const kKeyCounter = R"JS(
window.__harnessKeys = { keydown: 0, keyup: 0 };
for (const type of ['keydown', 'keyup'])
  window.addEventListener(type, (event) => { if (event.isTrusted) window.__harnessKeys[type]++; }, true);
)JS";

} // namespace

// The harness names this struct as a friend, which lets plain C callbacks reach its private
// members through the self pointer.
struct PageHarnessCallbacks {
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<PageHarness*>(self)->loaded_ = true;
    }

    static void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        char* text = jsc_value_to_json(value, 0);
        // With exceptions off, text that does not parse becomes a discarded value; a throw here
        // would unwind through GLib's C frames.
        static_cast<PageHarness*>(self)->messages_.push_back(
            text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json());
        g_free(text);
    }

    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        auto* harness = static_cast<PageHarness*>(self);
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
    // Injected at document start, the counter listens before the page's own scripts run, and each
    // load starts its counts again from zero.
    WebKitUserScript* counter =
        webkit_user_script_new(kKeyCounter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, counter);
    webkit_user_script_unref(counter);
    g_signal_connect(content, "script-message-received::ventrix",
                     G_CALLBACK(PageHarnessCallbacks::messageReceived), this);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    // The view holds its own reference to the content manager, so the one from its creation is
    // dropped here.
    g_object_unref(content);
    g_signal_connect(view_, "load-changed", G_CALLBACK(PageHarnessCallbacks::loadChanged), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(PageHarnessCallbacks::scriptDialog), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    // Key events go to the window's focus widget.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

PageHarness::~PageHarness() {
    // Destroying the window takes the view with it. The loop then runs what is already pending
    // while the members that callbacks write to still exist.
    gtk_widget_destroy(window_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool PageHarness::load(const std::string& pagePath) {
    GError* error = nullptr;
    // The path must be absolute; a relative one has no file URI and ends in the error branch.
    char* uri = g_filename_to_uri(pagePath.c_str(), nullptr, &error);
    if (!uri) {
        lastError_ = error->message;
        g_error_free(error);
        return false;
    }
    // Cleared before the request, or the flag from an earlier load would end the wait at once.
    // WebKit reports a failed load as finished too, so the script check below decides the result.
    loaded_ = false;
    webkit_web_view_load_uri(view_, uri);
    g_free(uri);
    iterateUntil(loaded_);
    // The page is ready once its script has defined the receive function.
    auto ready = evaluate("typeof window.ventrixReceiveState === 'function'");
    return ready && *ready == true;
}

namespace {

// Lives on the caller's stack while WebKit holds its address, so the caller must not return before
// done is set.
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
    // Each kind of call has to be completed by its own finish function; awaited selects it.
    JSCValue* value = call->awaited
                          ? webkit_web_view_call_async_javascript_function_finish(view, result, &error)
                          : webkit_web_view_evaluate_javascript_finish(view, result, &error);
    if (!value) {
        call->error = error ? error->message : "no value";
        if (error)
            g_error_free(error);
    } else {
        // Undefined has no JSON text and is stored as null, which keeps it distinct from a failed
        // script, where value stays empty.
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
    // Overwritten by each call, and emptied by a successful one, so a failure's reason must be
    // read before the next evaluation.
    lastError_ = call.error;
    return call.value;
}

// The text is a function body, so it needs its own return: "1 + 1" yields null here but 2 from
// evaluate.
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
    // The state is pasted in as a JavaScript literal, so it must be valid JSON. On a page without
    // the receive function the push does nothing.
    evaluate("window.ventrixReceiveState && window.ventrixReceiveState(" + stateJson + ")");
}

std::vector<nlohmann::json> PageHarness::takeMessages() {
    // A round trip, so that everything posted so far has arrived.
    evaluate("0");
    return std::exchange(messages_, {});
}

std::vector<std::string> PageHarness::takeDialogs() {
    // No round trip is needed for a dialog raised by an evaluated script: alert and confirm hold
    // the script until answered, so the text is recorded before evaluate returns.
    return std::exchange(dialogs_, {});
}

bool PageHarness::sendKey(unsigned keyval, bool press) {
    const std::string counter = std::string("window.__harnessKeys.") + (press ? "keydown" : "keyup");
    // Read before the event goes out; a later baseline could already include this key, and the
    // wait for a higher count would then fail.
    const auto before = evaluate(counter);
    if (!before || !before->is_number()) {
        lastError_ = "the page counts no keys";
        return false;
    }
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    // Freeing the event releases its window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* entries = nullptr;
    int count = 0;
    // Finds a physical key that produces the symbol and uses the first match. Level 1 is the
    // shifted level: on a US layout "A" gets the key of "a" plus the Shift state. Without a match
    // the event goes out with no key code.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(entries[0].keycode);
        event->key.group = static_cast<guint8>(entries[0].group);
        if (entries[0].level == 1)
            event->key.state = GDK_SHIFT_MASK;
    }
    g_free(entries);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Hands the event straight to GTK, without a trip through the display server.
    gtk_main_do_event(event);
    gdk_event_free(event);

    // The view hands key events to the page one at a time, each after the page answered the one before.
    const std::string seen = counter + " > " + before->dump();
    // The limit counts round trips, not time. With a baseline of 3, the loop ends when the page
    // reports a count above 3.
    for (int round = 0; round < 10000; ++round) {
        const auto done = evaluate(seen);
        if (done && *done == true)
            return true;
    }
    lastError_ = std::string("the page never saw the key ") + (press ? "press" : "release");
    return false;
}

bool PageHarness::keyDown(const std::string& name) {
    const guint keyval = gdk_keyval_from_name(name.c_str());
    // GDK's answer for an unknown name. Names are case-sensitive, so "a" and "A" are different
    // keys.
    if (keyval == GDK_KEY_VoidSymbol) {
        lastError_ = "no key " + name;
        return false;
    }
    return sendKey(keyval, true);
}

bool PageHarness::keyUp(const std::string& name) {
    const guint keyval = gdk_keyval_from_name(name.c_str());
    if (keyval == GDK_KEY_VoidSymbol) {
        lastError_ = "no key " + name;
        return false;
    }
    return sendKey(keyval, false);
}

bool PageHarness::typeText(const std::string& text) {
    // Steps by UTF-8 character, not byte, so "é" is one key although it takes two bytes. A failure
    // stops the typing and leaves the earlier characters entered.
    for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
        const guint keyval = gdk_unicode_to_keyval(g_utf8_get_char(at));
        if (!sendKey(keyval, true) || !sendKey(keyval, false))
            return false;
    }
    return true;
}

void PageHarness::resize(int width, int height) {
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    // Wait until the page has seen the new size.
    const std::string check = "window.innerWidth === " + std::to_string(width) +
                              " && window.innerHeight === " + std::to_string(height);
    // Asks again after each main loop event, also when the evaluation itself failed. The match is
    // exact, so the size must be one the window can really take.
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
            // The error is not collected; a null surface is what signals failure.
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

std::vector<std::uint32_t> PageHarness::drawnPixels(int x, int y, int width, int height,
                                                    const std::string& pngPath) {
    // Two frames, so that the changes made before are drawn; the round trip after them comes back
    // behind the drawing the web process sent, which the view has then taken in.
    evaluateAsync("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));");
    evaluate("0");
    // Handles everything already queued without blocking, so the view is up to date before it is
    // asked to draw.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    GtkWidget* view = GTK_WIDGET(view_);
    const int viewWidth = gtk_widget_get_allocated_width(view);
    const int viewHeight = gtk_widget_get_allocated_height(view);
    // Checked against the size after the wait. In a view 1040 wide, x 1000 with width 40 fits,
    // while width 41 returns an empty list.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > viewWidth || y + height > viewHeight)
        return {};
    // Covers the whole view, so x and y index it directly and the optional PNG shows everything.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, viewWidth, viewHeight);
    cairo_t* cr = cairo_create(surface);
    // The view draws what it holds of the page's last frames; it paints nothing anew.
    gtk_widget_draw(view, cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = y; row < y + height; ++row) {
        // The stride is in bytes and may include padding, so the row offset is added to the byte
        // pointer before the cast to 32-bit pixels.
        const auto* line =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
        pixels.insert(pixels.end(), line + x, line + x + width);
    }
    // The outcome of the PNG write does not affect the pixels returned.
    if (!pngPath.empty())
        cairo_surface_write_to_png(surface, pngPath.c_str());
    cairo_surface_destroy(surface);
    return pixels;
}

std::string readPageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that did not open inserts nothing, so a missing file and an empty one both give an
    // empty string.
    text << in.rdbuf();
    return text.str();
}
