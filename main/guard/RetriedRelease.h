#pragma once

#include "fanwarden/EngineRunning.h"

#include <chrono>
#include <optional>

// Every fan handed back to the system through the engine, tried again after growing pauses
// until the engine confirms it or the time given is up. A busy SMC may refuse a write that
// goes through a moment later; an engine that keeps refusing must not hold the guard for good.
class RetriedRelease {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstPause{500};
    static constexpr std::chrono::milliseconds kLongestPause{4000};
    static constexpr std::chrono::seconds kTryFor{30};

    // The first attempt is due at once, even when `giveUpAt` has passed.
    explicit RetriedRelease(EngineRunning& engine, Clock::time_point giveUpAt = Clock::now() + kTryFor);

    // Makes the attempt that is due.
    void attempt();
    // When the next attempt is due; nothing once the engine confirmed or the time is up.
    std::optional<Clock::time_point> due() const { return due_; }
    bool confirmed() const { return confirmed_; }
    // Makes every attempt left, each when it is due; whether the engine confirmed.
    bool finish();

  private:
    EngineRunning& engine_;
    Clock::time_point giveUpAt_;
    std::optional<Clock::time_point> due_ = Clock::now();
    std::chrono::milliseconds pause_ = kFirstPause;
    bool confirmed_ = false;
};
