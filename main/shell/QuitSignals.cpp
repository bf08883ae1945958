/*
 * Carries quit signals into the GLib main loop through a pipe: the handler writes a byte, and the
 * watch drains the pipe and calls onQuit_. The pipe and handlers belong to the process, the watch
 * to one object.
 */
#include "QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>
#include <utility>

namespace {

// Kept open for the life of the process: a handler may run at any time, even after the watch.
int wakePipe[2] = {-1, -1};

// Runs in signal context, so it only calls write() and restores errno for the code it interrupted.
// If the pipe is full, a wake-up is already pending.
void wakeMainLoop(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
    std::signal(SIGPIPE, SIG_IGN);
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction handler {};
    handler.sa_handler = wakeMainLoop;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction inherited {};
        if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &handler, nullptr);
    }
    watch_ = g_unix_fd_add(wakePipe[0], G_IO_IN, onWake, this);
}

QuitSignals::~QuitSignals() {
    if (watch_ != 0)
        g_source_remove(watch_);
}

gboolean QuitSignals::onWake(gint fd, GIOCondition, gpointer self) {
    char bytes[64];
    // Signals that pile up before this runs collapse into one onQuit_ call; a later one calls it
    // again.
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    static_cast<QuitSignals*>(self)->onQuit_();
    return G_SOURCE_CONTINUE;
}
