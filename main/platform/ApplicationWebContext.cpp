#include "ApplicationWebContext.h"

namespace {

// The pages are small and live as long as the application: every few minutes is often enough.
constexpr double kMemoryCheckSeconds = 300.0;

WebKitWebContext* newContext() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSeconds);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

} // namespace

WebKitWebContext* applicationWebContext() {
    // Kept for the life of the process, as the default context is.
    static WebKitWebContext* const context = newContext();
    return context;
}
