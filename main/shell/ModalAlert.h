#pragma once

#include <gtk/gtk.h>
#include <string>
#include <vector>

// A modal dialog titled "Ventrix" with a message, an informative text and buttons in the
// given order; the first button is the default (Return). Returns the index of the button
// chosen, or -1 when the dialog was dismissed otherwise (Escape, closed).
int runModalAlert(GtkWindow* parent, GtkMessageType style, const std::string& message,
                  const std::string& informativeText, const std::vector<std::string>& buttons);
