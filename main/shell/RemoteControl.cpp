/*
 * Sends one command over D-Bus to the running instance's org.gtk.Actions interface and turns the
 * outcome into an exit status, with a line on standard error when it fails. A plain action goes
 * straight to Activate. A fan command first asks for the state of "set-fan" and checks its payload
 * against the fan indices found there, so a mismatch is reported without sending anything. Each
 * command opens its own bus reference, blocks on its calls and drops the reference at the end.
 */
#include "RemoteControl.h"

#include "SessionBus.h"
#include "control/RemoteFanCommand.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const char* const kBusName = "com.halvane.Ventrix";
const char* const kObjectPath = "/com/halvane/Ventrix";
constexpr int kCallTimeoutMs = 10000;
const char* const kNotRunning = "ventrix: Ventrix is not running (no instance owns com.halvane.Ventrix "
                                "on the session bus)\n";
const char* const kNoAnswer = "ventrix: the running Ventrix did not answer within 10 seconds; the command "
                              "was sent and may still take effect\n";

// Auto-start is off in callActions, so a name without an owner comes back as one of these errors
// instead of launching the application.
bool isMissingInstance(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// GIO reports its own expired call timeout as G_IO_ERROR_TIMED_OUT; the other two codes can arrive
// as error replies over the bus.
bool isTimeout(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// The exit status for a call that failed, with its one line on standard error.
int reportFailure(const GError* error) {
    if (isMissingInstance(error)) {
        std::fputs(kNotRunning, stderr);
        return 1;
    }
    if (isTimeout(error)) {
        std::fputs(kNoAnswer, stderr);
        // The separate status lets a caller tell an unknown outcome from a command that was not
        // taken.
        return kRemoteNoAnswer;
    }
    std::fprintf(stderr, "ventrix: the running instance did not take the command: %s\n", error->message);
    return 1;
}

// Blocks for at most kCallTimeoutMs and consumes the floating parameters. The caller owns the
// reply, or gets null with the error set.
GVariant* callActions(GDBusConnection* bus, const char* method, GVariant* parameters, GError** error) {
    return g_dbus_connection_call_sync(bus, kBusName, kObjectPath, "org.gtk.Actions", method, parameters,
                                       nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                       error);
}

int activate(GDBusConnection* bus, const std::string& action, const std::string& textParameter) {
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameters, "v", g_variant_new_string(textParameter.c_str()));
    GError* error = nullptr;
    // Activate takes the action name, an array holding the parameter as its single variant, and
    // platform data, which the null leaves empty. g_variant_new also ends the builder, so it needs
    // no clearing.
    GVariant* reply = callActions(bus, "Activate",
                                  g_variant_new("(sava{sv})", action.c_str(), &parameters, nullptr), &error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return 0;
    }
    const int status = reportFailure(error);
    g_error_free(error);
    return status;
}

// The fan indices the running instance reported last ("set-fan"'s state), or nothing when it
// does not say (an instance without that state).
std::optional<std::vector<std::int64_t>> reportedFans(GDBusConnection* bus, GError** error) {
    GVariant* reply = callActions(bus, "Describe", g_variant_new("(s)", "set-fan"), error);
    if (reply == nullptr)
        return std::nullopt;
    std::optional<std::vector<std::int64_t>> fans;
    // Describe answers with one structure: enabled flag, parameter type, and an array holding the
    // state, empty for a stateless action. That array is child 2.
    GVariant* description = g_variant_get_child_value(reply, 0);
    GVariant* states = g_variant_get_child_value(description, 2);
    if (g_variant_n_children(states) == 1) {
        GVariant* boxed = g_variant_get_child_value(states, 0);
        GVariant* state = g_variant_get_variant(boxed);
        // A state of another type leaves the optional empty. An empty list is different: it means
        // the instance reported no fans.
        if (g_variant_is_of_type(state, G_VARIANT_TYPE("ax"))) {
            fans.emplace();
            for (gsize i = 0; i < g_variant_n_children(state); ++i) {
                gint64 index = 0;
                g_variant_get_child(state, i, "x", &index);
                fans->push_back(index);
            }
        }
        // Each child getter returned a new reference, so every one is released.
        g_variant_unref(state);
        g_variant_unref(boxed);
    }
    g_variant_unref(states);
    g_variant_unref(description);
    g_variant_unref(reply);
    return fans;
}

} // namespace

int sendToRunningInstance(const std::string& action, const std::string& textParameter) {
    GDBusConnection* bus = connectToRunningSessionBus();
    if (bus == nullptr) {
        std::fputs(kNotRunning, stderr);
        return 1;
    }
    const int status = activate(bus, action, textParameter);
    g_object_unref(bus);
    return status;
}

int sendFanCommandToRunningInstance(const JsonValue& payload) {
    GDBusConnection* bus = connectToRunningSessionBus();
    if (bus == nullptr) {
        std::fputs(kNotRunning, stderr);
        return 1;
    }
    GError* error = nullptr;
    // The result is also empty when the call failed, so the error has to be examined first to tell
    // that from an instance without the state.
    const std::optional<std::vector<std::int64_t>> fans = reportedFans(bus, &error);
    int status = 0;
    if (error != nullptr && isTimeout(error)) {
        // Only the question went out; the command itself was never sent.
        std::fputs(
            "ventrix: the running Ventrix did not answer within 10 seconds; the command was not sent\n",
            stderr);
        status = 1;
        g_error_free(error);
    } else if (error != nullptr) {
        // Timeouts were handled above, so this yields 1 and never kRemoteNoAnswer.
        status = reportFailure(error);
        g_error_free(error);
    } else if (const auto reason = fans ? RemoteFanCommand::missingFanReason(payload, *fans) : std::nullopt) {
        std::fprintf(stderr, "ventrix: %s\n", reason->c_str());
        status = 1;
    } else {
        // Also reached when the instance gave no fan list, in which case the index check is
        // skipped.
        status = activate(bus, "set-fan", payload.dump());
    }
    g_object_unref(bus);
    return status;
}
