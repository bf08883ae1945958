/*
 * Reads files out of the GResource bundle linked into the program, registering the bundle on first
 * use so that a lookup needs no earlier setup call.
 */
#include "BundledResources.h"

#include <gio/gio.h>

extern "C" void ventrix_bundled_register_resource(void);

void registerBundledResources() {
    static const bool registered = [] {
        ventrix_bundled_register_resource();
        return true;
    }();
    (void)registered;
}

std::string bundledText(const std::string& name) {
    registerBundledResources();
    GBytes* bytes =
        g_resources_lookup_data((kBundledResourcePath + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr)
        return "";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The size is passed along so that a zero byte inside a file does not cut the text short.
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}
