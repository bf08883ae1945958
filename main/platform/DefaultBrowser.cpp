/*
 * Hands an address to GIO, which launches the handler registered for it.
 */
#include "DefaultBrowser.h"

#include <gio/gio.h>

void DefaultBrowser::openUrl(const std::string& address) {
    g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
}
