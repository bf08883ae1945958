/*
 * Checks that tasks posted to a GLibMainThread wait until its GMainContext is iterated and then
 * run in posting order, whichever thread posted them.
 */
#include "support/GLibMainThread.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(GLibMainThread, RunsPostedTasksLaterOnTheContextInOrder) {
    GMainContext* context = g_main_context_new();
    std::vector<int> order;
    {
        GLibMainThread mainThread(context);
        mainThread.post([&] { order.push_back(1); });
        // Joining at once makes sure that task 2 is queued before task 3.
        std::thread([&] { mainThread.post([&] { order.push_back(2); }); }).join();
        mainThread.post([&] {
            order.push_back(3);
            // Posting from the context's own thread still waits its turn.
            mainThread.post([&] { order.push_back(4); });
            EXPECT_EQ(order.size(), 3u);
        });
        EXPECT_TRUE(order.empty());

        // FALSE means do not block, so the loop ends once nothing is left to run.
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    g_main_context_unref(context);
}

} // namespace
