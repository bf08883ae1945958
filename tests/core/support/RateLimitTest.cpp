#include "support/RateLimit.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

namespace {

TEST(RateLimit, AllowsTheCountPerWindowAndAgainOnceTheOldestHasLeftIt) {
    FakeClock clock;
    RateLimit limit(clock, 3, 60.0);
    EXPECT_TRUE(limit.tryAcquire());
    clock.advance(10);
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_TRUE(limit.tryAcquire());
    // Refusals are not counted: they never push the next allowance further out.
    for (int refused = 0; refused < 5; ++refused) {
        EXPECT_FALSE(limit.tryAcquire());
        clock.advance(9.9);
    }
    clock.advance(0.6); // 60 s after the first
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_FALSE(limit.tryAcquire());
    clock.advance(10); // 60 s after the second and third
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_TRUE(limit.tryAcquire());
    EXPECT_FALSE(limit.tryAcquire());
}

TEST(RateLimit, AWallClockChangeDoesNotOpenOrCloseTheWindow) {
    FakeClock clock;
    RateLimit limit(clock, 1, 60.0);
    EXPECT_TRUE(limit.tryAcquire());
    clock.setSecondsSinceEpoch(clock.secondsSinceEpoch() + 3600);
    EXPECT_FALSE(limit.tryAcquire());
}

} // namespace
