/*
 * Builds a GTK message dialog, blocks in a nested main loop until it is answered, and maps the
 * response to a button index.
 */
#include "ModalAlert.h"

int runModalAlert(GtkWindow* parent, GtkMessageType style, const std::string& message,
                  const std::string& informativeText, const std::vector<std::string>& buttons) {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), style,
        GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informativeText.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Ventrix");
    // Each button's index is its response id; GTK's predefined ids, such as the one for a closed
    // window, are negative and cannot collide.
    for (std::size_t index = 0; index < buttons.size(); ++index)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].c_str(), static_cast<gint>(index));
    if (!buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response >= 0 && static_cast<std::size_t>(response) < buttons.size() ? response : -1;
}
