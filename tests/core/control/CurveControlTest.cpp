/*
 * Polls the bridge with scripted fan and sensor reports, then checks the target speed, the
 * dashboard texts and the fan writes that a rule leads to. Settings and the rule go in first,
 * poll() takes one report and gives back the snapshot, and takeWrites() hands over the writes
 * recorded since it was last called. The bridge carries state from poll to poll: smoothed
 * temperatures, the temperature a curve last acted on, and the last readable limits. Table rows
 * therefore each build a fresh harness, while the tests with several polls depend on their order.
 */
#include "BridgeHarness.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using FanWrite = ScriptedEngineRunner::FanWrite;

// Stands for a damaged setting. Comparisons with it are false, so a plain range check would let it
// through; the smoothing and hysteresis tests pin what it must behave as.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bounds left out fall to the bridge's own defaults, which the expected texts show as 60-85°C. A
// missing sensor key leaves the choice to the controlSensor setting.
FanRule curveRule(std::optional<double> minTemp = std::nullopt, std::optional<double> maxTemp = std::nullopt,
                  std::optional<std::string> sensorKey = std::nullopt) {
    return FanRule{.mode = "Sensor", .sensorKey = sensorKey, .minTemp = minTemp, .maxTemp = maxTemp};
}

// An empty rpm is a valid rule: the fan then runs at its minimum, as the fixed-speed test checks.
FanRule constantRule(std::optional<std::int64_t> rpm) {
    return FanRule{.mode = "Constant", .rpm = rpm};
}

// TC_AVG is the key the bridge falls back to when a rule's sensor is not in the report, and the
// display name here reappears in the expected control_detail texts.
RawSMCSensor cpuAverage(double celsius) {
    return makeSensor("TC_AVG", celsius, "CPU", "CPU Core (Average)");
}

// A harness whose readings reach the curve unsmoothed and without hysteresis.
struct DirectHarness : BridgeHarness {
    DirectHarness() {
        changeSettings([](VentrixSettings& s) {
            // A factor of 1 takes each new reading whole: 50 then 60 gives 60, so a target can be
            // worked out from the current reading alone.
            s.smoothingAlpha = 1.0;
            // Tests that need another step change it after construction, which overrides this
            // value.
            s.hysteresisC = 0.0;
        });
    }
};

// The target is minimum plus the share of the curve covered times the RPM range. At 65 on 60-85
// that share is 5/25, so 1200 + 0.2 * 4800 = 2160. An end less than five degrees above the start
// is moved to start + 5: 70-72 becomes 70-75, which puts 72.5 midway at 3600. The two texts round
// halves differently: bounds go away from zero (62.5 shows as 63), readings go to the even number
// (72.5 shows as 72).
TEST(CurveControl, CurveTargetAndTexts) {
    const struct {
        const char* description;
        FanRule rule;
        std::int64_t minRpm, maxRpm;
        double celsius;
        bool fahrenheit;
        std::int64_t target;
        const char* mode;
        const char* detail;
    } cases[] = {
        {"at the start", curveRule(), 1200, 6000, 60.0, false, 1200, "Auto Curve (60-85°C)",
         "CPU Core (Average) • 60°C"},
        {"below the start", curveRule(), 1200, 6000, 41.0, false, 1200, "Auto Curve (60-85°C)",
         "CPU Core (Average) • 41°C"},
        {"at the end", curveRule(), 1200, 6000, 85.0, false, 6000, "Auto Curve (60-85°C)",
         "CPU Core (Average) • 85°C"},
        {"above the end", curveRule(), 1200, 6000, 94.0, false, 6000, "Auto Curve (60-85°C)",
         "CPU Core (Average) • 94°C"},
        {"midway", curveRule(), 1200, 6000, 72.5, false, 3600, "Auto Curve (60-85°C)",
         "CPU Core (Average) • 72°C"},
        {"a fifth of the way", curveRule(), 1200, 6000, 65.0, false, 2160, "Auto Curve (60-85°C)",
         "CPU Core (Average) • 65°C"},
        {"half an RPM rounds away from zero", curveRule(), 1000, 2001, 72.5, false, 1501,
         "Auto Curve (60-85°C)", "CPU Core (Average) • 72°C"},
        {"narrow span widened to five degrees", curveRule(70, 72), 1200, 6000, 72.5, false, 3600,
         "Auto Curve (70-75°C)", "CPU Core (Average) • 72°C"},
        {"end below the start widened too", curveRule(80, 70), 1200, 6000, 82.5, false, 3600,
         "Auto Curve (80-85°C)", "CPU Core (Average) • 82°C"},
        {"start without an end", curveRule(90), 1200, 6000, 92.5, false, 3600, "Auto Curve (90-95°C)",
         "CPU Core (Average) • 92°C"},
        {"bounds shown rounded half away from zero", curveRule(62.5, 87.5), 1200, 6000, 75.0, false, 3600,
         "Auto Curve (63-88°C)", "CPU Core (Average) • 75°C"},
        {"detail shows the reading without decimals", curveRule(), 1200, 6000, 54.3, false, 1200,
         "Auto Curve (60-85°C)", "CPU Core (Average) • 54°C"},
        {"Fahrenheit", curveRule(), 1200, 6000, 54.3, true, 1200, "Auto Curve (140-185°F)",
         "CPU Core (Average) • 130°F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        DirectHarness h;
        // Fahrenheit changes only the texts. 54.3°C shows as 130°F, yet the target is still worked
        // out in Celsius and stays 1200.
        h.changeSettings([&](VentrixSettings& s) { s.useFahrenheit = c.fahrenheit; });
        h.setRule(0, c.rule);
        const auto snapshot =
            h.poll(makeReport({makeFan(0, c.minRpm, c.maxRpm, 0)}, {cpuAverage(c.celsius)}));

        const JsonValue& entry = fanEntry(snapshot);
        EXPECT_EQ(entry.at("computed_target_rpm"), c.target);
        EXPECT_EQ(entry.at("mode"), c.mode);
        EXPECT_EQ(entry.at("control_detail"), c.detail);
        // The fan reports a target of 0, far from any target here, so exactly one write is due
        // even where the curve gives the minimum. The inner parentheses keep the preprocessor from
        // splitting the macro's arguments at the comma in the braces.
        EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, c.target}}));
    }
}

// Order of choice: the rule's own key, then the control sensor if the rule names none. A named
// sensor that is missing goes to the CPU average and not to the control sensor: TX99 gives 6000
// from 85, where TC0P would have given 3600.
TEST(CurveControl, CurveSensorChoice) {
    // On the default curve 30, 72.5 and 85 degrees give 1200, 3600 and 6000, so the target alone
    // tells which sensor was followed. The row without sensors also ends at 1200, and there the
    // detail text tells them apart.
    const std::vector<RawSMCSensor> sensors = {makeSensor("TB0T", 30.0, "Battery", "Battery"),
                                               makeSensor("TC0P", 72.5, "CPU", "CPU Proximity"),
                                               cpuAverage(85.0)};
    const struct {
        const char* description;
        std::optional<std::string> ruleKey;
        std::vector<RawSMCSensor> sensors;
        std::int64_t target;
        const char* detail;
    } cases[] = {
        {"the rule's sensor", "TC0P", sensors, 3600, "CPU Proximity • 72°C"},
        {"the control sensor when the rule names none", std::nullopt, sensors, 3600, "CPU Proximity • 72°C"},
        {"a sensor the report lacks falls back to the CPU average", "TX99", sensors, 6000,
         "CPU Core (Average) • 85°C"},
        {"even the rule's own key may be a non-CPU sensor", "TB0T", sensors, 1200, "Battery • 30°C"},
        {"no sensors at all: 50 degrees", "TC0P", {}, 1200, "CPU Sensor • 50°C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        DirectHarness h;
        // Set in every row, so that the missing-sensor row shows the control sensor being passed
        // over.
        h.changeSettings([](VentrixSettings& s) { s.controlSensor = "TC0P"; });
        h.setRule(0, curveRule(std::nullopt, std::nullopt, c.ruleKey));
        const auto snapshot = h.poll(makeReport({makeFan(0, 1200, 6000, 0)}, c.sensors));

        EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), c.target);
        EXPECT_EQ(fanEntry(snapshot).at("control_detail"), c.detail);
    }
}

// The new value is old + alpha * (reading - old), with alpha held between 0.1 and 1. For 0.05 that
// means 50 + 0.1 * 10 = 51 and not 50.5; 2.0 counts as 1. A factor that is not a number also
// counts as 1, so one bad setting cannot turn the stored temperature into NaN for good.
TEST(CurveControl, SmoothingFactor) {
    // Readings 50 then 60.
    const struct {
        double alpha;
        double smoothed;
    } cases[] = {{0.05, 51.0}, {-3.0, 51.0}, {0.5, 55.0}, {1.0, 60.0}, {2.0, 60.0}, {kNaN, 60.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        BridgeHarness h;
        h.changeSettings([&](VentrixSettings& s) { s.smoothingAlpha = c.alpha; });
        // The report has no fans: smoothing goes on whether or not there is a fan to drive.
        h.poll(makeReport({}, {cpuAverage(50.0)}));
        // The first reading is taken as it is. Blending it in from zero would start far too low
        // and hold the fans back.
        EXPECT_DOUBLE_EQ(h.onQueue([](SMCEngineBridge& b) { return b.smoothedTemps().at("TC_AVG"); }), 50.0);
        h.poll(makeReport({}, {cpuAverage(60.0)}));
        EXPECT_DOUBLE_EQ(h.onQueue([](SMCEngineBridge& b) { return b.smoothedTemps().at("TC_AVG"); }),
                         c.smoothed);
    }
}

// Speed and text come from different values: 55, halfway between the readings, sets the target,
// while the text shows the 60 just read.
TEST(CurveControl, CurveFollowsTheSmoothedValueWhileTheDetailShowsTheReading) {
    BridgeHarness h;
    h.changeSettings([](VentrixSettings& s) {
        s.smoothingAlpha = 0.5;
        s.hysteresisC = 0.0;
    });
    h.setRule(0, curveRule(50, 75));
    h.poll(makeReport({makeFan(0, 1200, 6000, 0)}, {cpuAverage(50.0)}));
    const auto snapshot = h.poll(makeReport({makeFan(0, 1200, 6000, 0)}, {cpuAverage(60.0)}));

    EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), 2160); // a fifth of the way, from 55
    EXPECT_EQ(fanEntry(snapshot).at("control_detail"), "CPU Core (Average) • 60°C");
}

// Losing the sensors for one poll must not drop a hot Mac's fans to the minimum. The 50 in the
// text is only a placeholder; it drives the curve when no smoothed value exists yet, as in the
// sensor choice test.
TEST(CurveControl, ReportWithoutSensorsDrivesTheCurveFromTheLastSmoothedValue) {
    DirectHarness h;
    h.setRule(0, curveRule());
    h.poll(makeReport({makeFan(0, 1200, 6000, 0)}, {cpuAverage(80.0)}));
    const auto snapshot = h.poll(makeReport({makeFan(0, 1200, 6000, 0)}, {}));

    EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), 5040); // from 80, not from 50
    EXPECT_EQ(fanEntry(snapshot).at("control_detail"), "CPU Sensor • 50°C");
}

// With a step of 2, a fan reported Constant keeps its target until the reading is a full 2 degrees
// from the one last acted on. From 70 (3120 RPM), 71.5 is held though the curve alone would give
// 3408, and 72 recomputes to 3504. The comparison is with the remembered 70, not the previous
// reading, so slow drift still adds up to a step.
TEST(CurveControl, Hysteresis) {
    struct Step {
        double celsius;
        const char* reportedMode;
        // The harness does not feed writes back into later reports, so each step scripts the mode
        // and target the fan shows after the step before it.
        std::int64_t reportedTarget;
        std::int64_t computed;
        bool written;
        std::optional<double> remembered; // lastAppliedCurveTemp for the fan afterwards
    };
    const struct {
        const char* description;
        double hysteresis;
        std::vector<Step> steps;
    } cases[] = {
        {"a move below the step keeps the target; a full step recomputes",
         2.0,
         {{70.0, "Auto", 1200, 3120, true, 70.0},
          {71.5, "Constant", 3120, 3120, false, 70.0},
          {72.0, "Constant", 3120, 3504, true, 72.0}}},
        {"a fan not reported Constant always follows and is remembered",
         2.0,
         {{70.0, "Auto", 1200, 3120, true, 70.0}, {71.0, "Auto", 3120, 3312, true, 71.0}}},
        {"without a memory a Constant fan follows the reading and nothing is stored",
         2.0,
         {{70.0, "Constant", 3120, 3120, false, std::nullopt},
          {71.5, "Constant", 3120, 3408, true, std::nullopt}}},
        {"negative hysteresis behaves as none",
         -1.0,
         {{70.0, "Auto", 1200, 3120, true, 70.0}, {70.5, "Constant", 3120, 3216, true, 70.5}}},
        {"hysteresis that is not a number behaves as none",
         kNaN,
         {{70.0, "Auto", 1200, 3120, true, 70.0}, {70.5, "Constant", 3120, 3216, true, 70.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        DirectHarness h;
        // Must follow the construction of the harness, which sets the step to 0.
        h.changeSettings([&](VentrixSettings& s) { s.hysteresisC = c.hysteresis; });
        h.setRule(0, curveRule());
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.celsius);
            const auto snapshot =
                h.poll(makeReport({makeFan(0, 1200, 6000, step.reportedTarget, step.reportedMode)},
                                  {cpuAverage(step.celsius)}));
            EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), step.computed);
            // A held target equals the one the fan already reports, so holding also means no
            // write.
            EXPECT_EQ(h.takeWrites(),
                      (step.written ? std::vector<FanWrite>{{0, step.computed}} : std::vector<FanWrite>{}));
            // Nothing stored reads as nullopt. That is the expected result for a fan that was
            // Constant from the first poll: it follows every reading and no memory is begun, even
            // when a write goes out.
            const auto remembered = h.onQueue([](SMCEngineBridge& b) {
                auto found = b.lastAppliedCurveTemp().find(0);
                return found == b.lastAppliedCurveTemp().end() ? std::nullopt : std::optional(found->second);
            });
            EXPECT_EQ(remembered, step.remembered);
        }
    }
}

// Keys must not be empty, since front() needs an element. Initializers in braces run from left to
// right, so sensorKey is copied before the list is moved away. Leaving combine empty means the
// hottest.
FanRule severalSensors(std::vector<std::string> keys, std::optional<std::string> combine = std::nullopt) {
    return FanRule{.mode = "Sensor",
                   .sensorKey = keys.front(),
                   .minTemp = 60.0,
                   .maxTemp = 85.0,
                   .sensorKeys = std::move(keys),
                   .combine = std::move(combine)};
}

// A curve on several sensors runs on the hottest (or the mean) of those the report has; with none
// of them reported it follows its first as a single-sensor curve does, falling back alike.
TEST(CurveControl, ACurveOnSeveralSensorsCombinesTheirReadings) {
    // Worked on 60-85 degrees: the hottest of 65 and 75 gives 1200 + 0.6 * 4800 = 4080. With TX9Z
    // missing, the mean is taken over the two reported sensors, (65 + 70) / 2 = 67.5, for 2640;
    // the missing one is not counted as zero.
    const std::vector<RawSMCSensor> sensors = {cpuAverage(65.0),
                                               makeSensor("TG0P", 75.0, "GPU", "GPU Proximity"),
                                               makeSensor("TH0P", 70.0, "Drive", "Drive Bay")};
    const struct {
        const char* description;
        FanRule rule;
        std::int64_t target; // 1200-6000 RPM over 60-85 °C
        double reading;
        const char* detail;
    } cases[] = {
        {"the hottest", severalSensors({"TC_AVG", "TG0P"}), 4080, 75.0, "GPU Proximity, hottest of 2 • 75°C"},
        {"the hottest, said so", severalSensors({"TC_AVG", "TG0P"}, "max"), 4080, 75.0,
         "GPU Proximity, hottest of 2 • 75°C"},
        {"the average", severalSensors({"TC_AVG", "TG0P", "TH0P"}, "average"), 3120, 70.0,
         "Average of 3 sensors • 70°C"},
        {"a listed sensor missing is left out", severalSensors({"TX9Z", "TC_AVG", "TH0P"}, "average"), 2640,
         67.5, "Average of 2 sensors • 68°C"},
        {"one of them reported", severalSensors({"TX9Z", "TH0P"}), 3120, 70.0, "Drive Bay • 70°C"},
        {"none reported: the first as a single sensor, the CPU standing in",
         severalSensors({"TX9Z", "TY9Z"}, "average"), 2160, 65.0, "CPU Core (Average) • 65°C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        DirectHarness h;
        h.setRule(0, c.rule);
        const auto snapshot = h.poll(makeReport({makeFan(0, 1200, 6000, 0)}, sensors));
        const JsonValue& fan = fanEntry(snapshot);
        EXPECT_EQ(fan.at("computed_target_rpm"), c.target);
        EXPECT_EQ(fan.at("control_detail"), c.detail);
        EXPECT_EQ(fan.at("curve").at("reading_c"), c.reading);
        // The curve entry lists the rule's sensors as configured, including those the report
        // lacks, so it can differ from the count in the detail text.
        EXPECT_EQ(fan.at("curve").at("sensor_keys"), JsonValue(*c.rule.sensorKeys));
        EXPECT_EQ(fan.at("curve").at("combine"), c.rule.combine.value_or("max"));
    }
}

// Hysteresis and smoothing work on the combined reading: the hottest sensor changing hands moves
// the target only once the combined value has moved by the step.
TEST(CurveControl, HysteresisHoldsTheCombinedReading) {
    BridgeHarness h;
    h.changeSettings([](VentrixSettings& s) {
        s.smoothingAlpha = 1.0;
        s.hysteresisC = 2.0;
    });
    // Had the step been judged per sensor, the GPU's jump from 65 to 71 would have recomputed the
    // target to 3312. The combined value only goes from 70 to 71, so 3120 stays.
    h.setRule(0, severalSensors({"TC_AVG", "TG0P"}));
    const struct {
        double cpu, gpu;
        const char* reportedMode;
        std::int64_t reportedTarget, computed;
    } steps[] = {
        {70.0, 65.0, "Auto", 1200, 3120},     // the CPU leads
        {69.0, 71.0, "Constant", 3120, 3120}, // the GPU leads now, 1 °C above: held
        {68.0, 72.5, "Constant", 3120, 3600}, // 2.5 °C above the held 70: follows
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.gpu);
        const auto snapshot =
            h.poll(makeReport({makeFan(0, 1200, 6000, step.reportedTarget, step.reportedMode)},
                              {cpuAverage(step.cpu), makeSensor("TG0P", step.gpu, "GPU", "GPU Proximity")}));
        EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), step.computed);
    }
}

// A fixed speed is held within the fan's own limits before it is shown or written, so the texts
// name the speed in force and not the one asked for: 9000 on a fan with a maximum of 6000 reads
// 6,000.
TEST(CurveControl, FixedSpeedTargetAndTexts) {
    const struct {
        const char* description;
        std::optional<std::int64_t> rpm;
        std::int64_t minRpm, maxRpm;
        std::int64_t target;
        const char* shown;
    } cases[] = {
        {"within the limits", 2500, 1200, 6000, 2500, "2,500"},
        {"above the maximum", 9000, 1200, 6000, 6000, "6,000"},
        {"below the minimum", 500, 1200, 6000, 1200, "1,200"},
        {"no speed: the minimum", std::nullopt, 1200, 6000, 1200, "1,200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BridgeHarness h;
        h.setRule(0, constantRule(c.rpm));
        const auto snapshot = h.poll(makeReport({makeFan(0, c.minRpm, c.maxRpm, 0)}, {cpuAverage(50)}));

        const std::string rpm = c.shown;
        EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), c.target);
        EXPECT_EQ(fanEntry(snapshot).at("mode"), "Constant (" + rpm + " RPM)");
        EXPECT_EQ(fanEntry(snapshot).at("control_detail"), "Fixed speed at " + rpm + " RPM");
        EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, c.target}}));
    }
}

// A limit of 0 is one the engine could not read. A rule never forces a fan without a minimum above 0
// and a maximum above that; one it forced goes back to the system.
TEST(CurveControl, RulesLeaveFansWithoutPlausibleLimitsToTheSystem) {
    const struct {
        const char* description;
        std::int64_t minRpm, maxRpm;
    } limits[] = {{"no minimum", 0, 6000},
                  {"no maximum", 1200, 0},
                  {"neither", 0, 0},
                  {"minimum above maximum", 3000, 2000}};
    // Both rules would otherwise drive the fan: 2500 as a fixed speed, and 90 degrees lies past
    // the end of the default curve.
    const FanRule rules[] = {constantRule(2500), curveRule()};
    for (const auto& l : limits)
        for (const FanRule& rule : rules)
            for (const char* mode : {"Auto", "Constant"}) {
                SCOPED_TRACE(std::string(l.description) + ", rule " + rule.mode + ", reported " + mode);
                DirectHarness h;
                h.setRule(0, rule);
                const auto snapshot =
                    h.poll(makeReport({makeFan(0, l.minRpm, l.maxRpm, 1800, mode)}, {cpuAverage(90)}));
                EXPECT_EQ(fanEntry(snapshot).at("mode"), "System (limits unknown)");
                EXPECT_EQ(fanEntry(snapshot).at("control_detail"),
                          "Fan limits cannot be read: the system drives this fan");
                // With no target of its own to give, the bridge passes on the one the fan reports.
                EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), 1800);
                // Only the hand-back of a fan the rule forced.
                EXPECT_EQ(h.takeWrites(),
                          (std::string(mode) == "Constant" ? std::vector<FanWrite>{{0, std::nullopt}}
                                                           : std::vector<FanWrite>{}));
            }
}

// Limits that read once stand in for limits that no longer do.
TEST(CurveControl, TheLastLimitsReadStandInForUnreadableOnes) {
    DirectHarness h;
    h.setRule(0, constantRule(9000));
    h.poll(makeReport({makeFan(0, 1200, 6000, 0)}, {cpuAverage(50)}));
    EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 6000}}));
    // Limits of 0 would hand this Constant fan back to the system if nothing were remembered. With
    // 1200-6000 kept, 9000 is still cut to 6000, and the reported 3000 is far enough off to be
    // written again.
    const auto snapshot = h.poll(makeReport({makeFan(0, 0, 0, 3000, "Constant")}, {cpuAverage(50)}));
    EXPECT_EQ(fanEntry(snapshot).at("min_rpm"), 1200);
    EXPECT_EQ(fanEntry(snapshot).at("max_rpm"), 6000);
    EXPECT_EQ(fanEntry(snapshot).at("mode"), "Constant (6,000 RPM)");
    EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 6000}}));
}

// A write is skipped only if the fan is already Constant and its target is close enough: within 15
// RPM for a fixed speed, within 25 for a curve, both ends included. A fan that is not Constant is
// written even when its number matches, because the system still drives it.
TEST(CurveControl, WriteSkipTolerances) {
    // Curve rows reach the end of the curve, so their target is the fan's maximum.
    const struct {
        const char* description;
        FanRule rule;
        // Moves the curve's target without touching the temperature: at 90 degrees a maximum of
        // 3025 against a reported 3000 is exactly 25 apart, and 3026 is one too many.
        std::int64_t maxRpm;
        const char* reportedMode;
        std::int64_t reportedTarget;
        std::int64_t target;
        bool written;
    } cases[] = {
        {"fixed, 10 below", constantRule(2500), 6000, "Constant", 2490, 2500, false},
        {"fixed, 15 below", constantRule(2500), 6000, "Constant", 2485, 2500, false},
        {"fixed, 15 above", constantRule(2500), 6000, "Constant", 2515, 2500, false},
        {"fixed, 16 below", constantRule(2500), 6000, "Constant", 2484, 2500, true},
        {"fixed, 16 above", constantRule(2500), 6000, "Constant", 2516, 2500, true},
        {"fixed, 20 below", constantRule(2500), 6000, "Constant", 2480, 2500, true},
        {"fixed, on target but not Constant", constantRule(2500), 6000, "Auto", 2500, 2500, true},
        {"curve, 25 below", curveRule(), 3025, "Constant", 3000, 3025, false},
        {"curve, 25 above", curveRule(), 2975, "Constant", 3000, 2975, false},
        {"curve, 26 below", curveRule(), 3026, "Constant", 3000, 3026, true},
        {"curve, 26 above", curveRule(), 2974, "Constant", 3000, 2974, true},
        {"curve, on target but not Constant", curveRule(), 3025, "Auto", 3025, 3025, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        DirectHarness h;
        h.setRule(0, c.rule);
        const auto snapshot = h.poll(
            makeReport({makeFan(0, 1200, c.maxRpm, c.reportedTarget, c.reportedMode)}, {cpuAverage(90)}));

        // The snapshot shows the rule's target even when the write is skipped: 2500, not the 2490
        // the fan reports.
        EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), c.target);
        EXPECT_EQ(h.takeWrites(),
                  (c.written ? std::vector<FanWrite>{{0, c.target}} : std::vector<FanWrite>{}));
    }
}

// Only a boolean true under "ok" counts. A number, a text or a friendly note is taken as a
// refusal, since showing a speed the hardware never took would mislead the user.
TEST(CurveControl, OnlyAnOkTrueReplyCountsAsAccepted) {
    const struct {
        const char* description;
        JsonObject reply;
        bool accepted;
    } cases[] = {
        {"ok true", {{"ok", true}}, true},
        {"ok false", {{"ok", false}, {"note", "refused"}}, false},
        {"no ok", {{"note", "Hardware fan speed updated in AppleSMC."}}, false},
        {"ok as a number", {{"ok", 1}}, false},
        {"ok as text", {{"ok", "true"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Fixed and curve rules both aim at 6000 here, so one expectation covers the two.
        for (const FanRule& rule : {constantRule(6000), curveRule()}) {
            SCOPED_TRACE(rule.mode);
            DirectHarness h;
            h.engine.reply = [&](const FanWrite&) { return c.reply; };
            h.setRule(0, rule);
            const auto report = makeReport({makeFan(0, 1200, 6000, 1800)}, {cpuAverage(90)});
            const auto snapshot = h.poll(report);

            // After a refusal the snapshot falls back to the target the fan itself reports.
            EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), c.accepted ? 6000 : 1800);
            // Not retried within the poll, but again by the next one.
            EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 6000}}));
            // The same report again: the fan still shows 1800, so the write is due once more,
            // whether or not the last was accepted.
            h.poll(report);
            EXPECT_EQ(h.takeWrites(), (std::vector<FanWrite>{{0, 6000}}));
        }
    }
}

// Without a rule the fan's reported mode is shown as it is. An Auto rule or an unknown mode shows
// as Auto, and the 6000 beside "Turbo" is ignored. Unlike a fan whose limits cannot be read under
// a forcing rule, a Constant fan here is not handed back by the poll either.
TEST(CurveControl, FansWithoutAControllingRuleAreNeverWritten) {
    const struct {
        const char* description;
        std::optional<FanRule> rule;
        const char* reportedMode;
        const char* mode;
        const char* detail;
    } cases[] = {
        {"no rule, reported Constant", std::nullopt, "Constant", "Constant", "Manual target: 2,700 RPM"},
        {"no rule, reported Auto", std::nullopt, "Auto", "Auto", "System Automatic"},
        {"Auto rule on a Constant fan", FanRule{.mode = "Auto"}, "Constant", "Auto", "System Automatic"},
        {"unknown mode", FanRule{.mode = "Turbo", .rpm = 6000}, "Constant", "Auto", "System Automatic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        BridgeHarness h;
        if (c.rule)
            h.setRule(0, *c.rule);
        const auto snapshot =
            h.poll(makeReport({makeFan(0, 1200, 6000, 2700, c.reportedMode)}, {cpuAverage(50)}));

        EXPECT_EQ(fanEntry(snapshot).at("mode"), c.mode);
        EXPECT_EQ(fanEntry(snapshot).at("control_detail"), c.detail);
        EXPECT_EQ(fanEntry(snapshot).at("computed_target_rpm"), 2700);
        // Looks at the full record, hand-backs included, so a write of any kind would fail the
        // row.
        EXPECT_TRUE(h.engine.writes.empty());
    }
}

} // namespace
