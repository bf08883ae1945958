#pragma once

#include "support/MainThread.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

// A main thread the test turns by hand: posted tasks wait until drain(), delayed ones until
// fireDelayed(). Posting is safe from any thread (the queue under test posts from its worker).
class QueuedMainThread : public MainThread {
  public:
    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;

    // Runs posted tasks in order, including those they post, until none is left; returns how many ran.
    std::size_t drain();
    // Lets time pass: posted tasks first, then every delayed task in order of its delay, each
    // followed by what it posted. Returns how many delayed tasks ran.
    std::size_t fireDelayed();

    std::size_t pendingCount() const;
    std::vector<std::chrono::milliseconds> delays() const;

  private:
    struct Delayed {
        std::chrono::milliseconds delay;
        Task task;
    };

    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    std::vector<Delayed> delayed_;
};
