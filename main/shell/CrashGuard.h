#pragma once

#include <chrono>
#include <glib.h>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

// The SMC keeps a forced fan forced after its controller is gone, so a small process watches
// the application: if the application dies without saying it quit cleanly, the guard runs the
// engine's --set-all-auto and tells the user. It waits on a socket whose other end only the
// application holds, and ends with the application. The application beats on it after each
// poll; while fans are forced, beats that stop (a stopped or stuck application) make the guard
// hand the fans back too, and the next poll takes them again.
// The guard is a program of its own, ventrix-guard (main/guard/), so that it maps no GTK.
class CrashGuard {
  public:
    // Starts ../libexec/ventrix/ventrix-guard from the running program's folder. The engine
    // environment is the one every engine run of the application gets. While the default main
    // context runs, a guard that ends is replaced by a new one (said on standard error when
    // `verbose`). Nothing, said on standard error, when the guard cannot be started.
    static std::unique_ptr<CrashGuard> start(const std::map<std::string, std::string>& engineEnvironment,
                                             bool verbose = false);

    // Dropping the guard without quitCleanly() counts as dying: the guard releases the fans.
    ~CrashGuard();
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

    // After each poll's state has reached the main thread, so that a stuck main thread beats no
    // more either. `fansForced`: a fan we forced may still be forced.
    void beat(bool fansForced);

    // After the application's own release: the guard exits without acting.
    void quitCleanly();

  private:
    CrashGuard(std::map<std::string, std::string> engineEnvironment, bool verbose);
    bool spawn();
    void stopWatching();
    static gboolean onGuardLost(gint fd, GIOCondition, gpointer self);

    std::map<std::string, std::string> engineEnvironment_;
    bool verbose_;
    int socket_ = -1;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point startedAt_;
    int shortLives_ = 0;
    guint lostWatch_ = 0;
};
