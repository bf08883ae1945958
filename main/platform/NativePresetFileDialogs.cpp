/*
 * Runs GTK file choosers for exporting and importing presets and shows the outcome as one-button
 * alerts. Both choose methods build a dialog with newChooser, set what is particular to saving or
 * opening, and pass it to runChooser, which adds the JSON filter, limits the size, waits for the
 * answer and destroys the dialog. A cancelled chooser gives an empty optional.
 */
#include "NativePresetFileDialogs.h"

#include "ModalAlert.h"

#include <gtk/gtk.h>

namespace {

// Share of the work area a chooser may take at most: its buttons stay on the screen.
constexpr double kLargestShare = 0.9;

// GTK's chooser takes the size it last had, which another screen may not hold, and grows to it
// again whenever its contents change: a largest size keeps it, and its buttons, on the screen.
void fitToScreen(GtkWindow* dialog) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    // Null also when the parent has not been realized yet; the primary monitor then stands in.
    GdkWindow* near = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    GdkMonitor* monitor =
        near ? gdk_display_get_monitor_at_window(display, near) : gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor, so the first one is the next choice; with none at
    // all the dialog keeps GTK's own size.
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    GdkGeometry largest{};
    // The cast drops the fraction: a work area of 1366 by 768 allows at most 1229 by 691.
    largest.max_width = static_cast<int>(area.width * kLargestShare);
    largest.max_height = static_cast<int>(area.height * kLargestShare);
    gtk_window_set_geometry_hints(dialog, nullptr, &largest, GDK_HINT_MAX_SIZE);
}

// Runs the chooser modally and destroys it; the chosen file's local path, if any.
std::optional<std::string> runChooser(GtkWidget* dialog, const std::string& folder) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The chooser takes over the filter's floating reference, so nothing here frees it. A file is
    // listed when either rule matches, the MIME type or the name pattern.
    GtkFileFilter* json = gtk_file_filter_new();
    gtk_file_filter_set_name(json, "JSON");
    gtk_file_filter_add_mime_type(json, "application/json");
    gtk_file_filter_add_pattern(json, "*.json");
    gtk_file_chooser_add_filter(chooser, json);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    fitToScreen(GTK_WINDOW(dialog));

    std::optional<std::string> path;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local path, which leaves the result empty as a cancel does.
        // The string is ours to free once copied.
        if (gchar* chosen = gtk_file_chooser_get_filename(chooser)) {
            path = chosen;
            g_free(chosen);
        }
    }
    gtk_widget_destroy(dialog);
    return path;
}

GtkWidget* newChooser(const std::string& title, GtkFileChooserAction action, const char* accept) {
    // The parent given here is the one fitToScreen reads back to pick the monitor. The response
    // codes matter too: runChooser takes a path only on GTK_RESPONSE_ACCEPT.
    return gtk_file_chooser_dialog_new(title.c_str(), ModalAlert::parentWindow(), action, "_Cancel",
                                       GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
}

} // namespace

std::optional<std::string> NativePresetFileDialogs::chooseExportFile(const std::string& title,
                                                                     const std::string& proposedName,
                                                                     const std::string& folder) {
    GtkWidget* dialog = newChooser(title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
    // GTK asks about replacing an existing file while the chooser is still open, so a path comes
    // back only after the user agreed.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), proposedName.c_str());
    return runChooser(dialog, folder);
}

std::optional<std::string> NativePresetFileDialogs::chooseImportFile(const std::string& title,
                                                                     const std::string& folder) {
    GtkWidget* dialog = newChooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    return runChooser(dialog, folder);
}

void NativePresetFileDialogs::showInformation(const std::string& message,
                                              const std::string& informativeText) {
    // With a single button there is no choice to act on, so the result is dropped.
    ModalAlert::run(GTK_MESSAGE_INFO, message, informativeText, {"OK"});
}

void NativePresetFileDialogs::showWarning(const std::string& message, const std::string& informativeText) {
    ModalAlert::run(GTK_MESSAGE_WARNING, message, informativeText, {"OK"});
}
