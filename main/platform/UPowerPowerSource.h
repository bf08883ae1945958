#pragma once

#include "services/PlatformServices.h"

#include <functional>
#include <gio/gio.h>
#include <string>
#include <vector>

// The power source from UPower's OnBattery property on the system bus. The bus and the
// service are reached asynchronously; a machine without either never reports and, when
// verbose, says why once on standard error.
class UPowerPowerSource : public PowerSource {
  public:
    explicit UPowerPowerSource(bool verbose);
    ~UPowerPowerSource() override;
    UPowerPowerSource(const UPowerPowerSource&) = delete;
    UPowerPowerSource& operator=(const UPowerPowerSource&) = delete;

    // Main thread; the handler runs on the main thread.
    void observePowerSource(std::function<void(bool onBattery)> handler) override;

  private:
    static void onBus(GObject* source, GAsyncResult* result, gpointer self);
    static void onProxy(GObject* source, GAsyncResult* result, gpointer self);
    static void onPropertiesChanged(GDBusProxy* proxy, GVariant* changed, GStrv invalidated, gpointer self);
    // Reports the cached OnBattery, when the service has one.
    bool reportOnBattery();
    void noteOnce(const char* reason);

    bool verbose_;
    std::vector<std::function<void(bool)>> handlers_;
    GCancellable* cancellable_ = g_cancellable_new();
    GDBusProxy* proxy_ = nullptr;
    bool connecting_ = false;
    bool noted_ = false;
};
