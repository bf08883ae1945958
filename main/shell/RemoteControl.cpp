#include "RemoteControl.h"

#include "SessionBus.h"

#include <cstdio>

namespace {

const char* const kBusName = "com.halvane.Ventrix";
const char* const kObjectPath = "/com/halvane/Ventrix";
constexpr int kCallTimeoutMs = 10000;
const char* const kNotRunning = "ventrix: Ventrix is not running (no instance owns com.halvane.Ventrix "
                                "on the session bus)\n";

bool isMissingInstance(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

} // namespace

int sendToRunningInstance(const std::string& action, const std::string& textParameter) {
    GDBusConnection* bus = connectToRunningSessionBus();
    if (bus == nullptr) {
        std::fputs(kNotRunning, stderr);
        return 1;
    }
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameters, "v", g_variant_new_string(textParameter.c_str()));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kBusName, kObjectPath, "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", action.c_str(), &parameters, nullptr), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return 0;
    }
    if (isMissingInstance(error))
        std::fputs(kNotRunning, stderr);
    else
        std::fprintf(stderr, "ventrix: the running instance did not take the command: %s\n", error->message);
    g_error_free(error);
    return 1;
}
