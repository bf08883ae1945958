#pragma once

#include "EngineRunning.h"
#include "MainThread.h"
#include "SerialQueue.h"

#include <functional>

// Returns every fan to the system at quit. The SMC keeps fan modes after we exit, so this
// release is what hands the fans back; it is made twice, once through the queue and once last.
class FanHandback {
  public:
    FanHandback(SerialQueue& queue, EngineRunning& engine, MainThread& mainThread);

    // Releases behind every task already queued and only then runs `done` on the main thread,
    // so no poll or command queued before the quit can write a fan after the release. The
    // caller stops queueing work (the poll timer) before calling this.
    void releaseThen(std::function<void()> done);
    // The final release, once the main loop has ended: behind every queued task, waited for.
    void releaseNow();

  private:
    SerialQueue& queue_;
    EngineRunning& engine_;
    MainThread& mainThread_;
};
