/*
 * Builds, runs and destroys one modal message dialog per call, holding the caller in
 * gtk_dialog_run's nested main loop until the user responds. Both calls share a helper for the
 * texts and the title; the offer adds its own buttons and a check box, whose state is returned
 * along with the choice.
 */
#include "GtkMovePrompt.h"

namespace {

GtkWidget* alert(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& message,
                 const std::string& informativeText) {
    // GTK takes printf formats here, so the texts go through "%s": a % in a message would
    // otherwise be read as a conversion.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informativeText.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Ventrix");
    return dialog;
}

} // namespace

MovePrompt::Answer GtkMovePrompt::askToMove(const std::string& message, const std::string& informativeText,
                                            const std::string& moveButton, const std::string& keepButton,
                                            const std::string& suppressionTitle) {
    GtkWidget* dialog = alert(parent_, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, message, informativeText);
    // Added first so that the move button, the default, comes last in the row.
    gtk_dialog_add_button(GTK_DIALOG(dialog), keepButton.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), moveButton.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget* suppression = gtk_check_button_new_with_label(suppressionTitle.c_str());
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                      suppression);
    gtk_widget_show(suppression);
    gtk_window_present(GTK_WINDOW(dialog));

    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // The check box is read before the destroy, which takes it along. Closing the window counts as
    // not moving, yet a ticked box is still reported.
    const Answer answer{response == GTK_RESPONSE_ACCEPT,
                        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(suppression)) != FALSE};
    gtk_widget_destroy(dialog);
    return answer;
}

void GtkMovePrompt::showFailure(const std::string& message, const std::string& informativeText) {
    GtkWidget* dialog = alert(parent_, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, message, informativeText);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}
