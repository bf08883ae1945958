#include "FanHandback.h"

#include <future>
#include <utility>

FanHandback::FanHandback(SMCEngineBridge& bridge, EngineRunning& engine) : bridge_(bridge), engine_(engine) {}

void FanHandback::releaseThen(std::function<void()> done) {
    bridge_.restoreAllFansAndFinish(std::move(done));
}

void FanHandback::releaseNow() {
    std::promise<void> released;
    const bool queued = bridge_.queue().finishWith([this, &released] {
        engine_.restoreAllFansToAutomatic();
        released.set_value();
    });
    if (queued)
        released.get_future().wait();
    else
        engine_.restoreAllFansToAutomatic();
}
