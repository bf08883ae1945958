#include "PkexecCommandRunner.h"

#include <glib.h>
#include <sys/wait.h>
#include <utility>

namespace {

// pkexec's own statuses for a dismissed dialog and a refusal.
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

} // namespace

PkexecCommandRunner::PkexecCommandRunner(std::string launcher) : launcher_(std::move(launcher)) {}

AdminCommandRunner::Result PkexecCommandRunner::runAsAdmin(const std::string& shellLine, const std::string&) {
    const gchar* argv[] = {launcher_.c_str(), "/bin/sh", "-c", shellLine.c_str(), nullptr};
    gchar* errorOutput = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                      nullptr, nullptr, &errorOutput, &status, &error)) {
        Result result{false, error->message};
        g_error_free(error);
        return result;
    }
    std::string reason = errorOutput != nullptr ? g_strstrip(errorOutput) : "";
    g_free(errorOutput);
    if (g_spawn_check_wait_status(status, nullptr))
        return {true, ""};
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == kDismissed)
        return {false, "The request for administrator rights was dismissed."};
    if (code == kNotAuthorized)
        return {false, "Not authorized to act as the administrator."};
    return {false, reason.empty() ? "The administrator command failed." : reason};
}
