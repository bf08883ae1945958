#pragma once

#include <gio/gio.h>

// The user's session bus when one is already running, else null. Never starts a bus, which
// GLib would otherwise try on a machine with a display but no bus.
GDBusConnection* connectToRunningSessionBus();
