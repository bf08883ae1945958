/*
 * Helpers for tests that drive real GTK windows and WebKit pages from one thread. Waiting is done
 * by turning the default main loop in runUntil, so that drawing, page loads and asynchronous
 * callbacks go on meanwhile. Widget lookups walk the tree with collectWidgets and filter the
 * result. Script evaluation and web view pictures start an asynchronous WebKit call, then turn the
 * loop until its callback sets a flag, which makes them look synchronous to the test.
 */
#pragma once

#include <cairo.h>
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

// Turns the main loop until the condition holds.
inline void runUntil(const std::function<bool()>& done) {
    // The condition is checked again only after the loop has handled an event, and there is no
    // time limit. It must therefore be something that main-loop work brings about.
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

// Every widget below the given one, depth first.
inline void collectWidgets(GtkWidget* widget, std::vector<GtkWidget*>& into) {
    // The starting widget itself goes in first, then each child's subtree in order.
    into.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next)
            collectWidgets(GTK_WIDGET(child->data), into);
        // The list belongs to the caller, the widgets in it to their container.
        g_list_free(children);
    }
}

// Compares the whole label, including any mnemonic underscore, and returns the first match in
// depth-first order. Buttons without a label are passed over, and nullptr means that no button
// matched.
inline GtkWidget* findButton(GtkWidget* root, const std::string& title) {
    std::vector<GtkWidget*> widgets;
    collectWidgets(root, widgets);
    for (GtkWidget* widget : widgets)
        if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) != nullptr &&
            title == gtk_button_get_label(GTK_BUTTON(widget)))
            return widget;
    return nullptr;
}

// Hidden labels are left out, so a test sees the texts that are set to show and not those a dialog
// keeps in reserve.
inline std::vector<std::string> labelTexts(GtkWidget* root) {
    std::vector<GtkWidget*> widgets;
    collectWidgets(root, widgets);
    std::vector<std::string> texts;
    for (GtkWidget* widget : widgets)
        if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget))
            texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    return texts;
}

// Hidden windows do not count, so an empty result also covers a window that was closed by hiding
// it. Untitled windows are skipped before the comparison, which needs a non-null title.
inline std::vector<GtkWindow*> visibleWindowsTitled(const std::string& title) {
    std::vector<GtkWindow*> found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_title(window) != nullptr &&
            title == gtk_window_get_title(window))
            found.push_back(window);
    }
    g_list_free(windows);
    return found;
}

// Creates the folder on the way, so callers can write to the returned path at once.
inline std::string screenshotPath(const std::string& name) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    return std::string(SCREENSHOT_DIR) + "/" + name;
}

// Draws a realised GTK window as it looks into build/screenshots/NAME.
inline void saveWidgetScreenshot(GtkWidget* widget, const std::string& name) {
    // The allocated size read below is meaningful only after the window has been mapped and its
    // pending layout events handled.
    runUntil([&] { return gtk_widget_get_mapped(widget) && !gtk_events_pending(); });
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    // The widget is drawn into a bitmap in memory, so windows lying over it do not appear in the
    // picture.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, screenshotPath(name).c_str());
    cairo_surface_destroy(surface);
}

// Runs a script in the page and returns its result as text (JSON for objects).
inline std::string evaluate(WebKitWebView* view, const std::string& body) {
    // Lives on this stack frame although the callback writes to it later; runUntil below keeps the
    // frame alive until done is set.
    struct Outcome {
        bool done = false;
        std::string text;
    } outcome;
    // The text is run as the body of an async function, so a script has to use return to give a
    // result and may use await. The length -1 means the text ends at its null character.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            // A script that throws comes back as text beginning with "error: ", so the caller's
            // comparison fails with the reason in view.
            if (value == nullptr) {
                out->text = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
            } else {
                // Strings come back without quotes and everything else as JSON: a page title as it
                // stands, the boolean true as "true", the number 0 as "0".
                char* text =
                    jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
                out->text = text != nullptr ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    runUntil([&] { return outcome.done; });
    return outcome.text;
}

// Saves what the web view shows into build/screenshots/NAME.
inline void saveWebViewScreenshot(WebKitWebView* view, const std::string& name) {
    struct Outcome {
        bool done = false;
    } outcome;
    const std::string path = screenshotPath(name);
    // Both the flag and the path are needed in the callback, which receives a single pointer. The
    // context stays valid because the function does not return before done is set.
    struct Context {
        Outcome* outcome;
        std::string path;
    } context{&outcome, path};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* ctx = static_cast<Context*>(data);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            // Without a snapshot no file is written, but done is still set below so that the wait
            // ends.
            if (surface != nullptr) {
                cairo_surface_write_to_png(surface, ctx->path.c_str());
                cairo_surface_destroy(surface);
            }
            ctx->outcome->done = true;
        },
        &context);
    runUntil([&] { return outcome.done; });
}
