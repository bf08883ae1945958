/*
 * Builds a fixed-size GTK window with an icon, title, version, two buttons and a tagline, and
 * keeps it for reuse. The constructor creates the window and its contents once; closing only hides
 * it, and show hands the same window to SecondaryWindow again. The buttons reach the controller
 * through a raw pointer, so the controller must outlive them; the shared one is never deleted.
 */
#include "AboutWindowController.h"

#include "BundledResources.h"
#include "DefaultBrowser.h"
#include "SecondaryWindow.h"
#include "services/UpdateChecker.h"
#include "services/WebAddress.h"

#include <utility>

namespace {

constexpr int kWidth = 390;
constexpr int kHeight = 300;
constexpr int kIconSize = 64;

// Sizes in pixels, as the window's are.
constexpr const char* kStyle = ".about-title { font-size: 20px; font-weight: bold; }"
                               ".about-version { font-size: 12px; }"
                               ".about-tagline { font-size: 11.5px; }"
                               ".about-button { font-size: 11px; padding: 2px 10px; min-height: 0; }";

// Built on the first call and reused, so the style sheet is parsed once. The static pointer holds
// its reference for the life of the process.
GtkCssProvider* styleProvider() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* created = gtk_css_provider_new();
        gtk_css_provider_load_from_data(created, kStyle, -1, nullptr);
        return created;
    }();
    return provider;
}

// A provider added to a style context affects that widget alone and not its children, so it has to
// be added to each widget that uses one of these classes.
void style(GtkWidget* widget, const char* styleClass) {
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(styleProvider()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(context, styleClass);
}

GtkWidget* label(const std::string& text, const char* styleClass) {
    GtkWidget* widget = gtk_label_new(text.c_str());
    style(widget, styleClass);
    // Justification lines up the rows of text within the label, while halign places the label
    // itself in the column; centring needs both.
    gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(widget, GTK_ALIGN_CENTER);
    return widget;
}

GtkWidget* icon() {
    // The icon is looked up by resource path, so the bundle is registered before the load.
    registerBundledResources();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource_at_scale(
        (std::string(kBundledResourcePath) + "com.halvane.Ventrix.svg").c_str(), kIconSize, kIconSize, TRUE,
        nullptr);
    // When the icon cannot be loaded an empty image takes its place, and the size request below
    // keeps the layout the same.
    GtkWidget* image = pixbuf != nullptr ? gtk_image_new_from_pixbuf(pixbuf) : gtk_image_new();
    // The image widget holds its own reference to the pixbuf, so the one obtained by loading is
    // released here.
    if (pixbuf != nullptr)
        g_object_unref(pixbuf);
    gtk_widget_set_size_request(image, kIconSize, kIconSize);
    gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
    return image;
}

GtkWidget* smallButton(const char* title, GCallback onClicked, gpointer controller) {
    GtkWidget* button = gtk_button_new_with_label(title);
    style(button, "about-button");
    // The swapped connection passes the controller as the handler's first argument, which lets the
    // handlers take the controller alone and ignore the button.
    g_signal_connect_swapped(button, "clicked", onClicked, controller);
    return button;
}

// The column box has a spacing of 0, so each gap is the top margin of the lower widget and can
// differ from row to row.
void placeBelow(GtkWidget* widget, int spacing) {
    gtk_widget_set_margin_top(widget, spacing);
}

} // namespace

AboutWindowController::AboutWindowController(Config config, UrlOpener& browser)
    : config_(std::move(config)), browser_(browser),
      window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
    gtk_window_set_title(window_, "About Ventrix");
    gtk_window_set_default_size(window_, kWidth, kHeight);
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);
    // Closing hides the window; the next show brings the same one back.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    SecondaryWindow::closeOnKeys(window_);
    buildContent();
}

AboutWindowController& AboutWindowController::shared() {
    // Both objects are allocated once and never deleted, so their destructors do not run at exit.
    // The browser comes first because the controller is constructed with a reference to it.
    static DefaultBrowser* browser = new DefaultBrowser;
    static AboutWindowController* controller =
        new AboutWindowController({AppVersion::current(), VENTRIX_RELEASE_NOTES_URL,
                                   [] { UpdateChecker::shared().checkForUpdates(true); }},
                                  *browser);
    return *controller;
}

void AboutWindowController::show() {
    SecondaryWindow::show(window_);
}

void AboutWindowController::buildContent() {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A window that cannot be resized takes its size from what its content requests, so the column
    // asks for the full width and height.
    gtk_widget_set_size_request(column, kWidth, kHeight);

    GtkWidget* image = icon();
    placeBelow(image, 18);

    GtkWidget* title = label("Ventrix™", "about-title");
    placeBelow(title, 10);

    GtkWidget* version = label("Version " + config_.version.label(), "about-version");
    gtk_label_set_selectable(GTK_LABEL(version), TRUE);
    // Selectable with the mouse, but not the first focus stop, which would show it all selected.
    gtk_widget_set_can_focus(version, FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(version), "dim-label");
    placeBelow(version, 4);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    // The unary plus turns each captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast; the controller arrives as an argument instead of a capture.
    auto checkUpdates = +[](AboutWindowController* self) { self->config_.checkUpdates(); };
    auto releaseNotes = +[](AboutWindowController* self) { self->openReleaseNotes(); };
    gtk_container_add(GTK_CONTAINER(buttons),
                      smallButton("Check for Updates...", G_CALLBACK(checkUpdates), this));
    gtk_container_add(GTK_CONTAINER(buttons),
                      smallButton("Release Notes...", G_CALLBACK(releaseNotes), this));
    placeBelow(buttons, 6);

    GtkWidget* tagline = label("Precision Mac thermal monitor & fan speed controller.", "about-tagline");
    gtk_label_set_line_wrap(GTK_LABEL(tagline), TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(tagline), "dim-label");
    gtk_widget_set_margin_start(tagline, 24);
    gtk_widget_set_margin_end(tagline, 24);
    // Replaces the centring set by label, so the wrapping text can use the column's width less its
    // margins: 390 - 2 * 24 = 342 pixels.
    gtk_widget_set_halign(tagline, GTK_ALIGN_FILL);
    placeBelow(tagline, 12);

    // The order of this list is the order from top to bottom. Nothing expands, so spare height
    // collects below the tagline.
    for (GtkWidget* view : {image, title, version, buttons, tagline})
        gtk_box_pack_start(GTK_BOX(column), view, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);
}

void AboutWindowController::openReleaseNotes() {
    openIfWebAddress(browser_, config_.releaseNotesAddress);
}
