/*
 * Checks how fan readings become a spin period and when a changed period is worth restarting a
 * spin that is already running. Both functions are called with plain values, so no window or
 * animation is involved.
 */
#include "desktop/StatusSpin.h"

#include <gtest/gtest.h>

namespace {

// The period falls in a straight line from 1.65 at the minimum speed to 0.28 at the maximum: 3600
// between 1200 and 6000 is half way, so 1.65 - 1.37 * 0.5 = 0.965.
TEST(StatusSpin, PeriodFollowsTheFanSpeedWithinItsRange) {
    const struct {
        const char* description;
        std::int64_t rpm, minRpm, maxRpm;
        bool fanless, spinSetting;
        std::optional<double> period;
    } cases[] = {
        {"at the minimum", 1200, 1200, 6000, false, true, 1.65},
        {"below the minimum", 900, 1200, 6000, false, true, 1.65},
        {"half way", 3600, 1200, 6000, false, true, 1.65 - 1.37 * 0.5},
        {"at the maximum", 6000, 1200, 6000, false, true, 0.28},
        {"above the maximum", 7000, 1200, 6000, false, true, 0.28},
        {"an empty range above it is the fastest", 2001, 2000, 2000, false, true, 0.28},
        {"a fan standing still", 0, 1200, 6000, false, true, std::nullopt},
        {"a fanless machine", 3000, 1200, 6000, true, true, std::nullopt},
        {"spinning turned off", 3000, 1200, 6000, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const StatusDisplayValues values{.latestRpm = c.rpm,
                                         .latestMinRpm = c.minRpm,
                                         .latestMaxRpm = c.maxRpm,
                                         .latestIsFanless = c.fanless};
        const auto period = fanSpinPeriod(values, VentrixSettings{.topbarHoverSpin = c.spinSetting});
        // Stops the test on a mismatch, since *c.period below must not be read when it is empty.
        ASSERT_EQ(period.has_value(), c.period.has_value());
        if (period) {
            EXPECT_NEAR(*period, *c.period, 1e-12);
        }
    }
}

TEST(StatusSpin, SmallChangesKeepTheRunningSpin) {
    // From 1.0, a step of 0.079 either way is kept, while 0.08 up or 0.1 down restarts.
    EXPECT_FALSE(spinPeriodNeedsRestart(1.0, 1.0));
    EXPECT_FALSE(spinPeriodNeedsRestart(1.0, 1.079));
    EXPECT_FALSE(spinPeriodNeedsRestart(1.0, 0.921));
    EXPECT_TRUE(spinPeriodNeedsRestart(1.0, 1.08));
    EXPECT_TRUE(spinPeriodNeedsRestart(1.0, 0.9));
}

} // namespace
