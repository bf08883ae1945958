/*
 * Lets a GTK window be hidden from the keyboard and, when shown, attaches it to the default
 * application if it has none yet.
 */
#include "SecondaryWindow.h"

namespace SecondaryWindow {

namespace {

gboolean onKeyPress(GtkWidget* window, GdkEventKey* event, gpointer) {
    // Masking drops Caps Lock and Num Lock. Ctrl+W under Caps Lock arrives as GDK_KEY_W with only
    // Control left and still matches; Ctrl+Shift+W keeps Shift and does not.
    const GdkModifierType modifiers = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    const bool escape = event->keyval == GDK_KEY_Escape && modifiers == 0;
    const bool ctrlW =
        (event->keyval == GDK_KEY_w || event->keyval == GDK_KEY_W) && modifiers == GDK_CONTROL_MASK;
    if (!escape && !ctrlW)
        return FALSE;
    gtk_widget_hide(window);
    return TRUE;
}

} // namespace

void closeOnKeys(GtkWindow* window) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
}

void show(GtkWindow* window) {
    GApplication* application = g_application_get_default();
    if (GTK_IS_APPLICATION(application) && gtk_window_get_application(window) == nullptr)
        gtk_window_set_application(window, GTK_APPLICATION(application));
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
}

} // namespace SecondaryWindow
