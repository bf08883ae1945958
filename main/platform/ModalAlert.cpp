#include "ModalAlert.h"

int ModalAlert::run(GtkMessageType type, const std::string& message, const std::string& informativeText,
                    const std::vector<std::string>& buttons) {
    return run(parentWindow(), type, message, informativeText, buttons);
}

int ModalAlert::run(GtkWindow* parent, GtkMessageType type, const std::string& message,
                    const std::string& informativeText, const std::vector<std::string>& buttons) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0), type,
                               GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informativeText.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Ventrix");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // GTK lays buttons out in the order added; the default one goes last, at the trailing edge.
    for (auto button = buttons.size(); button-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[button].c_str(), static_cast<int>(button));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    if (GtkWidget* preferred = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0))
        gtk_style_context_add_class(gtk_widget_get_style_context(preferred),
                                    GTK_STYLE_CLASS_SUGGESTED_ACTION);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response >= 0 && static_cast<std::size_t>(response) < buttons.size() ? response : -1;
}

GtkWindow* ModalAlert::parentWindow() {
    GApplication* application = g_application_get_default();
    return GTK_IS_APPLICATION(application) ? gtk_application_get_active_window(GTK_APPLICATION(application))
                                           : nullptr;
}
