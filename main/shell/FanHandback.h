#pragma once

#include "fanwarden/EngineRunning.h"
#include "control/SMCEngineBridge.h"

#include <atomic>
#include <functional>

// Returns every fan to the system at quit. The SMC keeps fan modes after we exit, so this
// release is what hands the fans back; it is made twice, once through the queue and once last.
class FanHandback {
  public:
    FanHandback(SMCEngineBridge& bridge, EngineRunning& engine);

    // Releases right after the task in progress, drops every task still waiting and only then
    // runs `done` on the main thread, so no poll or command can write a fan after the release.
    void releaseThen(std::function<void()> done);
    // The final release, once the main loop has ended. When nothing released through the queue
    // yet (the session ending), it goes there first and is waited for, so a task in progress
    // cannot write after it.
    void releaseNow();
    // Whether the engine confirmed one of the releases, or we forced no fan that needed one;
    // until then the fans may still be forced.
    bool handedBack() const { return handedBack_; }
    // What the quit says on standard error when no release was confirmed.
    static constexpr const char* failureMessage =
        "ventrix: the engine did not confirm that the fans are back under system control; "
        "leaving them to the crash guard\n";

  private:
    void release();
    void record(bool handedBack);

    SMCEngineBridge& bridge_;
    EngineRunning& engine_;
    std::atomic<bool> handedBack_{false};
};
