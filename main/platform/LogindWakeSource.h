#pragma once

#include "services/PlatformServices.h"

#include <gio/gio.h>
#include <vector>

// Wake events from logind: PrepareForSleep(false) on the system bus. The bus is reached
// asynchronously, so a machine without one (or without logind) simply never reports a wake.
class LogindWakeSource : public WakeSource {
  public:
    LogindWakeSource() = default;
    LogindWakeSource(const LogindWakeSource&) = delete;
    LogindWakeSource& operator=(const LogindWakeSource&) = delete;

    // Main thread; the handler runs on the main thread.
    void observeWake(std::function<void()> handler) override;

  private:
    static void onBus(GObject* source, GAsyncResult* result, gpointer self);
    static void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self);

    std::vector<std::function<void()>> handlers_;
    bool connecting_ = false;
};
