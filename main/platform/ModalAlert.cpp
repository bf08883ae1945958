/*
 * Builds message dialogs whose response codes are the buttons' positions in the caller's list. The
 * run() calls wait in a nested main loop, while show() returns at once and delivers the answer
 * from the dialog's response signal. Both ways go through createAlert and choiceOf, so they agree
 * on button order and on what counts as a choice.
 */
#include "ModalAlert.h"

#include <utility>

int ModalAlert::run(GtkMessageType type, const std::string& message, const std::string& informativeText,
                    const std::vector<std::string>& buttons) {
    return run(parentWindow(), type, message, informativeText, buttons);
}

namespace {

GtkDialog* createAlert(GtkWindow* parent, GtkMessageType type, const std::string& message,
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
    // Response 0 is the first button in the caller's list. For {"Yes", "No"} the loop adds No with
    // 1, then Yes with 0, so Yes stands last and is the default.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    // Null when `buttons` is empty; nothing is highlighted then.
    if (GtkWidget* preferred = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0))
        gtk_style_context_add_class(gtk_widget_get_style_context(preferred),
                                    GTK_STYLE_CLASS_SUGGESTED_ACTION);
    return GTK_DIALOG(dialog);
}

// GTK's own responses are negative, such as GTK_RESPONSE_DELETE_EVENT (-4) for a closed window,
// and become -1. With two buttons, 0 and 1 pass unchanged.
int choiceOf(int response, std::size_t buttonCount) {
    return response >= 0 && static_cast<std::size_t>(response) < buttonCount ? response : -1;
}

// What show() keeps on the heap until the answer comes. The signal connection owns it and deletes
// it when its closure is released.
struct PendingAlert {
    std::size_t buttonCount;
    std::function<void(int)> answered;
};

} // namespace

int ModalAlert::run(GtkWindow* parent, GtkMessageType type, const std::string& message,
                    const std::string& informativeText, const std::vector<std::string>& buttons) {
    GtkDialog* dialog = createAlert(parent, type, message, informativeText, buttons);
    const int response = gtk_dialog_run(dialog);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    return choiceOf(response, buttons.size());
}

void ModalAlert::show(GtkWindow* parent, GtkMessageType type, const std::string& message,
                      const std::string& informativeText, const std::vector<std::string>& buttons,
                      std::function<void(int choice)> answered) {
    GtkDialog* dialog = createAlert(parent, type, message, informativeText, buttons);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* closing, gint response, gpointer data) {
            auto* pending = static_cast<PendingAlert*>(data);
            // Answered once, even if the dialog responds again while it goes.
            const std::function<void(int)> answered = std::exchange(pending->answered, nullptr);
            // Everything needed from pending is taken before the destroy, which ends the
            // connection that owns it. The callback runs last, when this dialog is already gone,
            // so it may open another alert.
            const int choice = choiceOf(response, pending->buttonCount);
            gtk_widget_destroy(GTK_WIDGET(closing));
            if (answered)
                answered(choice);
        }),
        new PendingAlert{buttons.size(), std::move(answered)},
        [](gpointer data, GClosure*) { delete static_cast<PendingAlert*>(data); }, GConnectFlags(0));
    gtk_widget_show(GTK_WIDGET(dialog));
    gtk_window_present(GTK_WINDOW(dialog));
}

GtkWindow* ModalAlert::parentWindow() {
    GApplication* application = g_application_get_default();
    // The type check is false for null too, so without a default application the result is simply
    // no parent.
    return GTK_IS_APPLICATION(application) ? gtk_application_get_active_window(GTK_APPLICATION(application))
                                           : nullptr;
}
