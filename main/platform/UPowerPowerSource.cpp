/*
 * Follows UPower's OnBattery property and passes its value to the registered handlers. The first
 * observePowerSource call starts a chain on the main loop: onBus gets the system bus, onProxy the
 * UPower proxy, and from then on reportOnBattery runs once at once and again on property changes.
 * The callbacks carry a bare pointer to this object, so the destructor cancels pending steps and
 * disconnects the signal.
 */
#include "UPowerPowerSource.h"

#include <utility>

namespace {

// Serves as both the bus name and the interface name when the proxy is made.
const char* const kUPowerName = "org.freedesktop.UPower";
const char* const kUPowerPath = "/org/freedesktop/UPower";

} // namespace

UPowerPowerSource::UPowerPowerSource(bool verbose) : verbose_(verbose) {}

UPowerPowerSource::~UPowerPowerSource() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (proxy_ != nullptr) {
        g_signal_handlers_disconnect_by_data(proxy_, this);
        g_object_unref(proxy_);
    }
}

void UPowerPowerSource::observePowerSource(std::function<void(bool onBattery)> handler) {
    handlers_.push_back(std::move(handler));
    // One connection serves all handlers. The flag is never reset, so a failed attempt is not
    // repeated, and a handler added later first hears the next report.
    if (connecting_)
        return;
    connecting_ = true;
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &UPowerPowerSource::onBus, this);
}

void UPowerPowerSource::onBus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        // Only the destructor cancels, so after a cancellation data points to a destroyed object
        // and must not be touched.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            static_cast<UPowerPowerSource*>(data)->noteOnce("no system bus");
        g_error_free(error);
        return;
    }
    g_dbus_proxy_new(bus, G_DBUS_PROXY_FLAGS_NONE, nullptr, kUPowerName, kUPowerPath, kUPowerName,
                     static_cast<UPowerPowerSource*>(data)->cancellable_, &UPowerPowerSource::onProxy, data);
    g_object_unref(bus);
}

void UPowerPowerSource::onProxy(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusProxy* proxy = g_dbus_proxy_new_finish(result, &error);
    if (proxy == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            static_cast<UPowerPowerSource*>(data)->noteOnce("UPower cannot be reached");
        g_error_free(error);
        return;
    }
    auto* self = static_cast<UPowerPowerSource*>(data);
    self->proxy_ = proxy;
    // Also fires with every property once UPower starts later and the proxy loads them.
    g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(&UPowerPowerSource::onPropertiesChanged),
                     self);
    // A proxy can be made even when nobody owns the service's name; the missing cached property is
    // what reveals it.
    if (!self->reportOnBattery())
        self->noteOnce("UPower is not running");
}

void UPowerPowerSource::onPropertiesChanged(GDBusProxy*, GVariant*, GStrv, gpointer self) {
    // The whole cached value, not only the change: repeats are harmless to the receiver.
    static_cast<UPowerPowerSource*>(self)->reportOnBattery();
}

bool UPowerPowerSource::reportOnBattery() {
    GVariant* value = g_dbus_proxy_get_cached_property(proxy_, "OnBattery");
    if (value == nullptr)
        return false;
    const bool onBattery =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    // Tells a real "false" from a value of another type: the first is reported to the handlers,
    // the second counts as no value.
    const bool known = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN);
    g_variant_unref(value);
    if (!known)
        return false;
    // A handler must not register another one from here, as that could reallocate the vector being
    // walked.
    for (const auto& handler : handlers_)
        handler(onBattery);
    return true;
}

void UPowerPowerSource::noteOnce(const char* reason) {
    if (noted_ || !verbose_)
        return;
    noted_ = true;
    g_printerr("ventrix: presets do not follow the power source: %s\n", reason);
}
