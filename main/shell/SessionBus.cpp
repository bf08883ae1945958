/*
 * Asks GLib for a connection only when the address variable or the runtime directory's bus socket
 * is present.
 */
#include "SessionBus.h"

#include <string>

GDBusConnection* connectToRunningSessionBus() {
    const bool named = g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    if (!named && !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS))
        return nullptr;
    // Null here too when connecting fails; otherwise the caller owns the reference.
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}
