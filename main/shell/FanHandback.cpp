#include "FanHandback.h"

#include <future>
#include <utility>

FanHandback::FanHandback(SerialQueue& queue, EngineRunning& engine, MainThread& mainThread)
    : queue_(queue), engine_(engine), mainThread_(mainThread) {}

void FanHandback::releaseThen(std::function<void()> done) {
    queue_.async([this, done = std::move(done)] {
        engine_.restoreAllFansToAutomatic();
        mainThread_.post(done);
    });
}

void FanHandback::releaseNow() {
    // Through the queue as well: when the loop ended without releaseThen (the session
    // ending), a task already queued must not write a fan after this release.
    std::promise<void> released;
    queue_.async([this, &released] {
        engine_.restoreAllFansToAutomatic();
        released.set_value();
    });
    released.get_future().wait();
}
