/*
 * Asks for a preset file's path through GTK's native chooser and hands it back; no file is read or
 * written here. Each choose call creates a chooser for saving or opening, and runChooser adds what
 * both share, waits for the user and returns the path or nothing.
 */
#include "NativePresetFileDialogs.h"

#include "ModalAlert.h"

#include <gtk/gtk.h>

namespace {

// Runs the chooser modally and releases it; the chosen file's local path, if any.
std::optional<std::string> runChooser(GtkFileChooserNative* chooser) {
    // Either rule is enough for a match, so a *.json file is listed even if its MIME type is not
    // recognised.
    GtkFileFilter* json = gtk_file_filter_new();
    gtk_file_filter_set_name(json, "JSON");
    gtk_file_filter_add_mime_type(json, "application/json");
    gtk_file_filter_add_pattern(json, "*.json");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), json);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

    std::optional<std::string> path;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local path, as a remote location may; the result is then
        // empty, as after a cancel.
        if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            path = chosen;
            g_free(chosen);
        }
    }
    // A native chooser is no widget and its creator owns the reference, so it is released here;
    // callers must not use it after this call.
    g_object_unref(chooser);
    return path;
}

} // namespace

std::optional<std::string> NativePresetFileDialogs::chooseExportFile(const std::string& title,
                                                                     const std::string& proposedName) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), ModalAlert::parentWindow(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    // GTK 3 does not ask before replacing an existing file unless told to.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposedName.c_str());
    return runChooser(chooser);
}

std::optional<std::string> NativePresetFileDialogs::chooseImportFile(const std::string& title) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), ModalAlert::parentWindow(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    return runChooser(chooser);
}

void NativePresetFileDialogs::showWarning(const std::string& message, const std::string& informativeText) {
    ModalAlert::run(GTK_MESSAGE_WARNING, message, informativeText, {"OK"});
}
