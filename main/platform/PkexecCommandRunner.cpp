/*
 * Launches a helper under pkexec as a child process and turns the way it ends into a success flag
 * and a reason to show. runAsAdmin starts the child and returns; once it has ended, onFinished
 * collects its error output, has outcome choose the reason and hands the answer to the caller's
 * callback. A heap-allocated Pending carries the callback and the prompt across that wait, and
 * onFinished releases both it and the process.
 */
#include "PkexecCommandRunner.h"

#include <gio/gio.h>
#include <memory>
#include <utility>
#include <vector>

namespace {

// pkexec's own statuses for a dismissed dialog and a refusal.
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

struct Pending {
    std::string prompt;
    std::function<void(AdminCommandRunner::Result)> done;
};

AdminCommandRunner::Result outcome(GSubprocess* process, const char* errorOutput, const std::string& prompt) {
    if (g_subprocess_get_successful(process))
        return {true, ""};
    // Only a process that exited has an exit status. One killed by a signal gets -1, which matches
    // neither pkexec status and so falls through to its error output.
    const int code = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    if (code == kDismissed)
        return {false, "The request for administrator rights was dismissed (" + prompt + ")."};
    if (code == kNotAuthorized)
        return {false, "Not authorized to act as the administrator (" + prompt + ")."};
    std::string reason = errorOutput != nullptr ? errorOutput : "";
    // Error output "disk busy \n" becomes "disk busy"; output of nothing but newlines and spaces
    // ends up empty and gets the general sentence below.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return {false, reason.empty() ? "The administrator command failed." : reason};
}

void onFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GSubprocess* process = G_SUBPROCESS(source);
    gchar* errorOutput = nullptr;
    GError* error = nullptr;
    AdminCommandRunner::Result answer;
    if (g_subprocess_communicate_utf8_finish(process, result, nullptr, &errorOutput, &error))
        answer = outcome(process, errorOutput, pending->prompt);
    else
        answer = {false, error->message};
    g_clear_error(&error);
    g_free(errorOutput);
    g_object_unref(process);
    pending->done(std::move(answer));
}

} // namespace

PkexecCommandRunner::PkexecCommandRunner(std::string launcher) : launcher_(std::move(launcher)) {}

void PkexecCommandRunner::runAsAdmin(const Job& job, std::function<void(Result)> done) {
    std::vector<const gchar*> argv{launcher_.c_str(), job.program.c_str()};
    for (const std::string& argument : job.arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(),
                                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                           G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                             &error);
    // Nothing was started, so onFinished will never run and the callback is called here, before
    // runAsAdmin returns. Callers must cope with both an immediate and a later answer.
    if (process == nullptr) {
        Result failed{false, error->message};
        g_error_free(error);
        done(std::move(failed));
        return;
    }
    g_subprocess_communicate_utf8_async(process, nullptr, nullptr, onFinished,
                                        new Pending{job.prompt, std::move(done)});
}
