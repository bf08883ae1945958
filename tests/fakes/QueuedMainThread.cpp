/*
 * Holds posted and delayed tasks in two lists and runs them on whichever thread calls drain() or
 * fireDelayed(). One mutex guards both lists but is never held while a task runs, so a task may
 * post more work.
 */
#include "QueuedMainThread.h"

#include <algorithm>
#include <utility>

void QueuedMainThread::post(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

void QueuedMainThread::postAfter(std::chrono::milliseconds delay, Task task) {
    std::lock_guard lock(mutex_);
    delayed_.push_back({delay, std::move(task)});
}

std::size_t QueuedMainThread::drain() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t QueuedMainThread::fireDelayed() {
    drain();
    std::vector<Delayed> due;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole list first means that a task delayed while these run waits for the next
        // fireDelayed().
        due.swap(delayed_);
    }
    // The stable sort keeps tasks with equal delays in the order they were posted.
    std::stable_sort(due.begin(), due.end(),
                     [](const Delayed& a, const Delayed& b) { return a.delay < b.delay; });
    for (Delayed& entry : due) {
        entry.task();
        drain();
    }
    return due.size();
}

std::size_t QueuedMainThread::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

std::vector<std::chrono::milliseconds> QueuedMainThread::delays() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> result;
    for (const Delayed& entry : delayed_)
        result.push_back(entry.delay);
    return result;
}
