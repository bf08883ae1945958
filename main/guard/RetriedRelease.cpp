/*
 * Makes one engine call per due attempt and sets the time of the next, which a caller can follow
 * through due() or sleep through with finish().
 */
#include "RetriedRelease.h"

#include <algorithm>
#include <thread>

RetriedRelease::RetriedRelease(EngineRunning& engine, Clock::time_point giveUpAt)
    : engine_(engine), giveUpAt_(giveUpAt) {}

void RetriedRelease::attempt() {
    if (!due_)
        return;
    confirmed_ = engine_.restoreAllFansToAutomatic();
    const Clock::time_point next = Clock::now() + pause_;
    // The pauses run 500, 1000, 2000, then 4000 ms from there on.
    pause_ = std::min(pause_ * 2, kLongestPause);
    due_.reset();
    if (!confirmed_ && next <= giveUpAt_)
        due_ = next;
}

bool RetriedRelease::finish() {
    while (due_) {
        std::this_thread::sleep_until(*due_);
        attempt();
    }
    return confirmed_;
}
