#pragma once

#include <string>

// Whether the tray host, known by its program's name ("gnome-shell", "xfce4-panel"), draws an
// item's label beside its icon. Only the hosts known to do so count: on any other the label is
// never seen, and hiding the glyph there would leave an item nobody can find or click.
bool trayHostDrawsLabels(const std::string& hostProgram);
