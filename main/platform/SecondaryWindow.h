#pragma once

#include <gtk/gtk.h>

// A window of ours beside the main one (About, the manual). Escape and Ctrl+W close it (it
// hides, to come back as it was); shown, it belongs to the running application, so the
// application's keys (Ctrl+Q) work in it and "Hide Ventrix" hides it too.
namespace SecondaryWindow {

// Once, when the window is made.
void closeOnKeys(GtkWindow* window);
// Shows the window with its content and brings it to the front.
void show(GtkWindow* window);

} // namespace SecondaryWindow
