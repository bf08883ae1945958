/*
 * Checks addresses by parsing them with GLib rather than matching prefixes, so that
 * openIfWebAddress passes only http and https addresses with a host to the browser.
 */
#include "services/WebAddress.h"

#include <glib.h>

namespace {

GUri* parsed(const std::string& address) {
    return g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
}

} // namespace

bool isWebAddress(const std::string& address) {
    GUri* uri = parsed(address);
    if (uri == nullptr)
        return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool web = (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0) &&
                     host != nullptr && *host != '\0';
    g_uri_unref(uri);
    return web;
}

std::string hostOfAddress(const std::string& address) {
    GUri* uri = parsed(address);
    if (uri == nullptr)
        return "";
    const char* host = g_uri_get_host(uri);
    // Copied because the host text belongs to the GUri released next.
    std::string result = host != nullptr ? host : "";
    g_uri_unref(uri);
    return result;
}

bool openIfWebAddress(UrlOpener& browser, const std::string& address) {
    if (!isWebAddress(address))
        return false;
    browser.openUrl(address);
    return true;
}
