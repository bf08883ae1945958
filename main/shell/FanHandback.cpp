/*
 * Every release path ends in record(), which sets the flag and never clears it, so a later failed
 * release cannot erase a confirmed one.
 */
#include "FanHandback.h"

#include <future>
#include <utility>

FanHandback::FanHandback(SMCEngineBridge& bridge, EngineRunning& engine) : bridge_(bridge), engine_(engine) {}

void FanHandback::record(bool released) {
    if (released)
        handedBack_ = true;
}

void FanHandback::releaseThen(std::function<void()> done) {
    bridge_.restoreAllFansAndFinish([this, done = std::move(done)](bool released) {
        record(released);
        if (done)
            done();
    });
}

void FanHandback::releaseNow() {
    std::promise<void> finished;
    // The task borrows this local promise by reference, so once queued it must be waited for
    // before the frame ends.
    const bool queued = bridge_.queue().finishWith([this, &finished] {
        record(engine_.restoreAllFansToAutomatic());
        finished.set_value();
    });
    if (queued)
        finished.get_future().wait();
    else
        record(engine_.restoreAllFansToAutomatic());
}
