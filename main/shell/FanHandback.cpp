/*
 * Releases the fans through the bridge's queue or directly, and remembers whether any attempt
 * succeeded.
 */
#include "FanHandback.h"

#include <future>
#include <utility>

FanHandback::FanHandback(SMCEngineBridge& bridge, EngineRunning& engine) : bridge_(bridge), engine_(engine) {}

void FanHandback::record(bool handedBack) {
    // Only ever set, so a later refusal cannot undo an earlier confirmation.
    if (handedBack)
        handedBack_ = true;
}

void FanHandback::releaseThen(std::function<void()> done) {
    bridge_.restoreAllFansAndFinish([this, done = std::move(done)](bool handedBack) {
        record(handedBack);
        if (done)
            done();
    });
}

void FanHandback::releaseNow() {
    std::promise<void> finished;
    // The task refers to the local promise, so once queued it must be waited for before returning.
    const bool queued = bridge_.queue().finishWith([this, &finished] {
        release();
        finished.set_value();
    });
    if (queued)
        finished.get_future().wait();
    else
        release();
}

// Asked even when nothing is owed, but only a fan we forced makes a refusal a failure.
void FanHandback::release() {
    const bool owed = bridge_.owesFanRelease();
    record(engine_.restoreAllFansToAutomatic() || !owed);
}
