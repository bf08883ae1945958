#pragma once

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <vector>

// A modal message dialog titled "Ventrix", over the application's active window when there is one.
class ModalAlert {
  public:
    // The position in `buttons` of the button chosen, the first being the default; -1 when the
    // dialog was closed without a choice.
    static int run(GtkMessageType type, const std::string& message, const std::string& informativeText,
                   const std::vector<std::string>& buttons);
    // The same over a window of the caller's choice.
    static int run(GtkWindow* parent, GtkMessageType type, const std::string& message,
                   const std::string& informativeText, const std::vector<std::string>& buttons);
    // The same without waiting: returns once the dialog shows, and `answered` gets the choice
    // (as run returns it) when the dialog closes. No main loop runs inside it.
    static void show(GtkWindow* parent, GtkMessageType type, const std::string& message,
                     const std::string& informativeText, const std::vector<std::string>& buttons,
                     std::function<void(int choice)> answered);

    // The window dialogs of the application belong to, or none.
    static GtkWindow* parentWindow();
};
