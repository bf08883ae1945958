#pragma once

#include <functional>
#include <glib.h>

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, each of which ends the application with every fan handed
// back. Their handler only wakes the main loop, which calls `onQuit`; the handlers stay for the
// rest of the process, so a signal arriving while the fans are being handed back cannot cut the
// release short. Libraries start threads of their own before main, so blocking the signals
// instead would leave a thread where the default action ends the process. A signal the
// process was started with ignored (nohup) stays ignored. SIGPIPE is ignored: a closed output
// must not end the process with the fans still forced.
class QuitSignals {
  public:
    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

  private:
    static gboolean onWake(gint fd, GIOCondition, gpointer self);

    std::function<void()> onQuit_;
    guint watch_ = 0;
};
