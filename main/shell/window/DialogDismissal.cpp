/*
 * Cancels the process's visible GTK dialogs by sending each a delete-event response, either once
 * or on a repeating 100 ms timer that also catches dialogs opened later.
 */
#include "window/DialogDismissal.h"

#include <gtk/gtk.h>

namespace {

constexpr guint kRecheckMs = 100;

} // namespace

void closeOpenDialogs() {
    GList* windows = gtk_window_list_toplevels();
    // Answering one dialog may destroy others: each is held until all are done.
    for (GList* window = windows; window != nullptr; window = window->next)
        g_object_ref(window->data);
    for (GList* window = windows; window != nullptr; window = window->next)
        if (GTK_IS_DIALOG(window->data) && gtk_widget_get_visible(GTK_WIDGET(window->data)))
            gtk_dialog_response(GTK_DIALOG(window->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free_full(windows, g_object_unref);
}

void closeDialogsUntilExit() {
    // Nonzero once the timer runs, so a repeat call sweeps again at once but starts no second
    // timer.
    static guint recheck = 0;
    closeOpenDialogs();
    if (recheck != 0)
        return;
    recheck = g_timeout_add(
        kRecheckMs,
        [](gpointer) -> gboolean {
            closeOpenDialogs();
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}
