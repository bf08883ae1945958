/*
 * Pins down what a queue with one worker thread promises: submission order, no overlap, how
 * finishing and waiting behave, and a repeated task. Promises hold a task at a known point while
 * the test thread makes its next calls, so no outcome depends on which thread is faster. What
 * tasks capture by reference is either declared outside the queue's scope or covered by a
 * waitUntilIdle before it goes away.
 */
#include "support/SerialQueue.h"

#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrderOnItsOwnThread) {
    // Plain vectors without a lock: tasks are their only writers, and the test reads them after
    // the queue's scope has closed.
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    bool overlapped = false;
    bool currentInside = true;
    bool currentOutside = true;
    std::promise<void> allSubmitted;
    std::shared_future<void> submitted = allSubmitted.get_future().share();
    {
        SerialQueue queue("com.halvane.Ventrix.smcQueue");
        currentOutside = queue.isCurrent();
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                // fetch_add returns the count before adding, so anything but 0 means another task
                // was still inside.
                overlapped = overlapped || running.fetch_add(1) != 0;
                // Gives a second thread, if there were one, the chance to enter while the count is
                // 1.
                std::this_thread::yield();
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                currentInside = currentInside && queue.isCurrent();
                // Work a task submits goes behind everything already waiting.
                if (i == 0) {
                    // Holds task 0 until all 200 are submitted. Without the wait its own
                    // submission could land between two of them, and -1 would not be last.
                    submitted.wait();
                    queue.async([&] { order.push_back(-1); });
                }
                running.fetch_sub(1);
            });
        }
        allSubmitted.set_value();
        // Leaving the scope finishes what was submitted before the worker stops.
    }

    // 200 tasks and the nested one. The indexing below needs this size, hence an assertion that
    // stops the test.
    ASSERT_EQ(order.size(), 201u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(order.back(), -1);
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(currentOutside);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, threads.front());
}

TEST(SerialQueue, FinishingRunsTheLastTaskNextAndNothingElse) {
    std::vector<std::string> ran;
    std::promise<void> started;
    std::promise<void> proceed;
    {
        SerialQueue queue("com.halvane.Ventrix.smcQueue");
        queue.async([&] {
            started.set_value();
            proceed.get_future().wait();
            ran.push_back("in progress");
        });
        // From here the first task is known to be running, so finishing cannot drop it as a
        // waiting one.
        started.get_future().wait();
        queue.async([&] { ran.push_back("waiting"); });
        queue.finishWith([&] {
            ran.push_back("last");
            queue.async([&] { ran.push_back("submitted by the last"); });
        });
        queue.async([&] { ran.push_back("submitted later"); });
        queue.finishWith([&] { ran.push_back("second last"); });
        proceed.set_value();
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"in progress", "last"}));
}

// Whoever leaves before the queue waits for the tasks that use it, however many are still waiting,
// and the wait ends on a finished queue as well.
TEST(SerialQueue, WaitingUntilIdleOutlastsEveryTaskSubmitted) {
    SerialQueue queue("com.halvane.Ventrix.smcQueue");
    std::atomic<int> ran{0};
    std::promise<void> proceed;
    std::shared_future<void> go = proceed.get_future().share();
    for (int i = 0; i < 5; ++i)
        queue.async([&ran, go] {
            go.wait();
            ++ran;
        });
    std::thread release([&] { proceed.set_value(); });
    queue.waitUntilIdle();
    EXPECT_EQ(ran, 5);
    release.join();

    // A task that waited for its own queue to become idle would wait for its own end.
    queue.finishWith([&] { queue.waitUntilIdle(); }); // on the queue itself: no wait
    queue.async([&] { ++ran; });                     // dropped
    queue.waitUntilIdle();
    EXPECT_EQ(ran, 5);
}

// A repeated task runs on the queue's own thread between the tasks, never beside one, until the
// repetition is stopped or the queue finished.
TEST(SerialQueue, RepeatsATaskBetweenTasksUntilStoppedOrFinished) {
    const struct {
        const char* description;
        std::function<void(SerialQueue&)> end;
    } cases[] = {
        {"stopped", [](SerialQueue& queue) { queue.stopRepeating(); }},
        {"finished", [](SerialQueue& queue) { queue.finishWith([] {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        SerialQueue queue("com.halvane.Ventrix.smcQueue");
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> elsewhere{false};
        std::atomic<int> repetitions{0};
        std::promise<void> thirdRan;
        // Shared by the tasks and the repetition, so an overlap between the two kinds is caught as
        // well.
        const auto exclusive = [&](const std::function<void()>& work) {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            work();
            running.fetch_sub(1);
        };
        queue.repeat(std::chrono::milliseconds(1), [&] {
            exclusive([&] {
                elsewhere = elsewhere || !queue.isCurrent();
                // Equality, not at least 3: setting the promise a second time would throw.
                if (++repetitions == 3)
                    thirdRan.set_value();
            });
        });
        for (int i = 0; i < 50; ++i)
            queue.async([&] { exclusive(std::this_thread::yield); });
        // The limit turns a repetition that never comes into a failure instead of a hang.
        ASSERT_EQ(thirdRan.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

        c.end(queue);
        queue.waitUntilIdle();
        // Read after the wait, so a repetition already under way at the stop is included.
        const int ended = repetitions;
        // Many periods: a repetition still set would have run again by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.waitUntilIdle();
        EXPECT_EQ(repetitions, ended);
        EXPECT_FALSE(overlapped);
        EXPECT_FALSE(elsewhere);
    }
}

} // namespace
