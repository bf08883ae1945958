#include "GtkAlertPresenter.h"

#include <gtk/gtk.h>

namespace {

GtkWindow* applicationWindow() {
    GApplication* application = g_application_get_default();
    if (application == nullptr || !GTK_IS_APPLICATION(application))
        return nullptr;
    return gtk_application_get_active_window(GTK_APPLICATION(application));
}

} // namespace

int GtkAlertPresenter::runAlert(const AlertContent& alert) {
    GtkWidget* dialog = gtk_message_dialog_new(
        applicationWindow(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", alert.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.informativeText.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Ventrix");
    // Added last to first, so the default button sits at the trailing end as GTK dialogs have it.
    for (auto i = static_cast<int>(alert.buttons.size()) - 1; i >= 0; --i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[static_cast<size_t>(i)].c_str(), i);
    if (!alert.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_present(GTK_WINDOW(dialog));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response >= 0 ? response : kDismissed;
}
