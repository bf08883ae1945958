#pragma once

#include <map>
#include <memory>
#include <string>

// The SMC keeps a forced fan forced after its controller is gone, so a small process watches
// the application: if the application dies without saying it quit cleanly, the guard runs the
// engine's --set-all-auto and tells the user. It waits in one blocking read on a socket whose
// other end only the application holds: no polling, and it ends with the application.
class CrashGuard {
  public:
    // Starts `ventrix --crash-guard` beside the running program. The engine environment is the
    // one every engine run of the application gets. Nothing when the guard cannot be started.
    static std::unique_ptr<CrashGuard> start(const std::map<std::string, std::string>& engineEnvironment);

    // Dropping the guard without quitCleanly() counts as dying: the guard releases the fans.
    ~CrashGuard();
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

    // After the application's own release: the guard exits without acting.
    void quitCleanly();

    // The guard's side, the whole of `ventrix --crash-guard`: watches descriptor 3.
    static int watch();

  private:
    explicit CrashGuard(int socket) : socket_(socket) {}

    int socket_;
};
