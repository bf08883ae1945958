/*
 * Callers on any thread change the shared state under one mutex and wake a single worker, which
 * takes tasks from the front of the deque and runs them with the mutex released, so a task may
 * submit more. Waiting tasks go first, then a requested stop, then a due repetition.
 */
#include "support/SerialQueue.h"

#include <pthread.h>
#include <utility>

namespace {

// Thread names are limited to 15 bytes: keep the label's last component, which tells the queues apart.
std::string threadNameFor(const std::string& label) {
    const auto dot = label.rfind('.');
    std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
    return name.substr(0, 15);
}

} // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {
    pthread_setname_np(worker_.native_handle(), threadNameFor(label_).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    taskArrived_.notify_one();
    worker_.join();
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        tasks_.push_back(std::move(task));
    }
    taskArrived_.notify_one();
}

bool SerialQueue::finishWith(Task task) {
    // Declared outside the locked block so the dropped tasks are destroyed after the mutex is
    // released; a captured object whose destructor calls this queue would otherwise deadlock.
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return false;
        finished_ = true;
        dropped.swap(tasks_);
        tasks_.push_back(std::move(task));
        repeated_ = nullptr;
    }
    taskArrived_.notify_one();
    return true;
}

void SerialQueue::repeat(std::chrono::milliseconds period, Task task) {
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        repeated_ = std::move(task);
        period_ = period;
        nextRepetition_ = std::chrono::steady_clock::now() + period;
    }
    // The worker may be asleep with no time limit or until an older repetition time, so it has to
    // wake and work out its wait again.
    taskArrived_.notify_one();
}

void SerialQueue::stopRepeating() {
    std::lock_guard lock(mutex_);
    repeated_ = nullptr;
}

void SerialQueue::waitUntilIdle() {
    // A task waiting here for itself would never see running_ turn false.
    if (isCurrent())
        return;
    std::unique_lock lock(mutex_);
    // An empty deque is not enough: the task in progress has already been taken out of it.
    idle_.wait(lock, [this] { return tasks_.empty() && !running_; });
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            // The previous task object was destroyed as its loop turn ended, so waiters wake after
            // that too.
            running_ = false;
            if (tasks_.empty())
                idle_.notify_all();
            const auto ready = [this] {
                return stopping_ || !tasks_.empty() ||
                       (repeated_ && std::chrono::steady_clock::now() >= nextRepetition_);
            };
            while (!ready()) {
                if (repeated_)
                    taskArrived_.wait_until(lock, nextRepetition_);
                else
                    taskArrived_.wait(lock);
            }
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            } else if (stopping_) {
                return;
            } else {
                // Counted from this run, as a main-loop timer counts from its dispatch.
                task = repeated_;
                // With a period of 1000 ms, a repetition due at 1000 but taken at 1300 puts the
                // next at 2300, so missed ones never pile up.
                nextRepetition_ = std::chrono::steady_clock::now() + period_;
            }
            running_ = true;
        }
        task();
    }
}
