/*
 * Checks the samples that polls add to the temperature history: which sensor and fan they are
 * taken from, how the temperature is rounded, and how many are kept. The time comes from the
 * harness clock, which moves only when a test advances it, so samples can be compared exactly. The
 * history is read both from the bridge and from the snapshot, because the two have to agree.
 */
#include "BridgeHarness.h"

#include <gtest/gtest.h>

namespace {

TEST(TemperatureHistory, SampleOfTheStatusItemSensorAndFan) {
    // Target and actual speed differ for both fans, so 1790 and 2110 can only be the actual
    // speeds.
    const std::vector<RawSMCFan> twoFans = {makeFan(0, 1200, 6000, 1800, "Auto", 1790),
                                            makeFan(1, 1200, 6000, 2100, "Auto", 2110)};
    // 54.25 is exact in binary, so ten times it is exactly 542.5, which rounds up to 543 and gives
    // 54.3. An empty sensor key is filled in by the poll itself with TC_AVG.
    const struct {
        const char* description;
        std::vector<RawSMCSensor> sensors;
        std::string topbarSensor;
        std::int64_t topbarFan;
        std::vector<RawSMCFan> fans;
        double tempC;
        std::int64_t rpm;
    } cases[] = {
        {"a half tenth rounds up", {makeSensor("TC_AVG", 54.25)}, "", 0, twoFans, 54.3, 1790},
        {"below the half tenth rounds down", {makeSensor("TC_AVG", 54.24)}, "", 0, twoFans, 54.2, 1790},
        {"the configured sensor and fan",
         {makeSensor("TC_AVG", 50.0), makeSensor("TC0P", 61.0)},
         "TC0P",
         1,
         twoFans,
         61.0,
         2110},
        {"a fan the Mac lacks: the first fan", {makeSensor("TC_AVG", 50.0)}, "", 3, twoFans, 50.0, 1790},
        {"fanless: speed 0", {makeSensor("TC_AVG", 50.0)}, "", 0, {}, 50.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BridgeHarness h;
        h.changeSettings([&](VentrixSettings& s) {
            s.topbarSensor = c.topbarSensor;
            s.topbarFan = c.topbarFan;
        });
        const auto snapshot = h.poll(makeReport(c.fans, c.sensors));

        const auto history = h.onQueue([](SMCEngineBridge& b) { return b.history(); });
        EXPECT_EQ(history, (std::vector<HistorySample>{{h.clock.secondsSinceEpoch(), c.tempC, c.rpm}}));
        EXPECT_EQ(
            snapshot.at("history"),
            JsonValue::array({{{"ts", h.clock.secondsSinceEpoch()}, {"temp_c", c.tempC}, {"rpm", c.rpm}}}));
    }
}

TEST(TemperatureHistory, KeepsTheLatestSixtySamples) {
    BridgeHarness h;
    const double start = h.clock.secondsSinceEpoch();
    JsonValue snapshot;
    for (int poll = 0; poll < 61; ++poll) {
        snapshot = h.poll(makeReport({}, {makeSensor("TC_AVG", 40.0 + poll)}));
        // The clock moves after the poll, so poll number n, counted from 0, is stamped start + 1.5
        // n and reads 40 + n degrees.
        h.clock.advance(1.5);
    }

    const auto history = h.onQueue([](SMCEngineBridge& b) { return b.history(); });
    ASSERT_EQ(history.size(), 60u);
    // Of 61 samples the oldest, at 40 degrees, has been dropped. The window therefore starts with
    // poll 1 at 41 degrees and ends with poll 60 at start + 90 seconds.
    EXPECT_EQ(history.front(), (HistorySample{start + 1.5, 41.0, 0}));
    EXPECT_EQ(history.back(), (HistorySample{start + 90.0, 100.0, 0}));
    ASSERT_EQ(snapshot.at("history").size(), 60u);
    EXPECT_EQ(snapshot.at("history").front().at("temp_c"), 41.0);

    // A poll without sensors adds nothing and keeps the window.
    snapshot = h.poll(makeReport({}, {}));
    // No temperature means no sample, so the oldest one must not be pushed out either.
    EXPECT_EQ(h.onQueue([](SMCEngineBridge& b) { return b.history(); }), history);
    EXPECT_EQ(snapshot.at("history").size(), 60u);
}

} // namespace
