/*
 * Collects wake handlers and calls them when the system resumes. The first observeWake() starts an
 * asynchronous chain: connect to the system bus, then subscribe to logind's signal. Handlers added
 * later join the same list, so one subscription serves them all.
 */
#include "LogindWakeSource.h"

#include <utility>

void LogindWakeSource::observeWake(std::function<void()> handler) {
    handlers_.push_back(std::move(handler));
    if (connecting_)
        return;
    // Stays set even if the connection fails, so it is not tried again.
    connecting_ = true;
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, &LogindWakeSource::onBus, this);
}

// The source lives until the process exits, so the subscription is never removed.
void LogindWakeSource::onBus(GObject*, GAsyncResult* result, gpointer self) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr)
        return;
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                       "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &LogindWakeSource::onPrepareForSleep, self,
                                       nullptr);
}

void LogindWakeSource::onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar*, GVariant* parameters, gpointer self) {
    // g_variant_get needs a matching type, so a signal with other arguments is dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    gboolean goingToSleep = TRUE;
    g_variant_get(parameters, "(b)", &goingToSleep);
    if (goingToSleep)
        return;
    // A handler must not call observeWake(): growing the vector would invalidate this loop.
    for (const auto& handler : static_cast<LogindWakeSource*>(self)->handlers_)
        handler();
}
