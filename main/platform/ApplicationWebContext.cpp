#include "ApplicationWebContext.h"

namespace {

// The pages are small and live as long as the application: every few minutes is often enough.
constexpr double kMemoryCheckSeconds = 300.0;

WebKitWebContext* newContext() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSeconds);
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // Two local pages: no page cache, no back and forward list, the smallest memory caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

} // namespace

WebKitWebContext* applicationWebContext() {
    static WebKitWebContext* live = nullptr;
    if (live != nullptr)
        return WEBKIT_WEB_CONTEXT(g_object_ref(live));
    live = newContext();
    g_object_add_weak_pointer(G_OBJECT(live), reinterpret_cast<gpointer*>(&live));
    return live;
}
