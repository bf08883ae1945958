#pragma once

#include <chrono>
#include <functional>

// Hands work to the application's main thread. Safe to call from any thread; a task never
// runs inside the call, even when the caller is the main thread itself.
class MainThread {
  public:
    using Task = std::function<void()>;

    virtual ~MainThread() = default;

    // Tasks posted from one thread run in the order they were posted.
    virtual void post(Task task) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;
};
