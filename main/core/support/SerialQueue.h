#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One worker thread that runs tasks one at a time, in the order they were submitted.
// Everything that touches the control state runs here, so that state needs no locks.
class SerialQueue {
  public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string label);
    // Runs the tasks already submitted, then stops the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Returns at once; safe from any thread, including a task on this queue. Dropped once
    // the queue has been finished.
    void async(Task task);
    // For the last word, such as handing the fans back on quit: the task runs right after
    // the one in progress, every task still waiting is dropped, and nothing submitted later runs.
    // False, and the task dropped, when the queue was finished already.
    bool finishWith(Task task);
    // Runs `task` every `period` from now on, timed by the worker itself, so no other thread
    // wakes to ask for it. A repetition that comes due while tasks run or wait runs after them,
    // once. Replaces the one set before; ends with stopRepeating() or when the queue is finished.
    void repeat(std::chrono::milliseconds period, Task task);
    // No repetition starts once this returns (one under way finishes).
    void stopRepeating();
    // Blocks until every task submitted so far has run (or was dropped), for whoever goes away
    // before the queue does while its tasks may still use it. Returns at once on the queue itself.
    void waitUntilIdle();
    // True only when called from a task running on this queue.
    bool isCurrent() const;
    const std::string& label() const { return label_; }

  private:
    void run();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable taskArrived_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    Task repeated_;
    std::chrono::milliseconds period_{0};
    std::chrono::steady_clock::time_point nextRepetition_;
    bool running_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    // Declared last: the worker starts once everything it uses exists.
    std::thread worker_;
};
