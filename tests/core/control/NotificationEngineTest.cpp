/*
 * Drives the notification engine against a fake clock and a recording poster, so both the wording
 * and the timing of what it posts can be checked without a real desktop. The cases look at the
 * text with its rounded temperatures, at the quiet period after a thermal notification, and at
 * whether the two thermal kinds share one. The cool-down state lives in the engine object, so the
 * table tests build a fresh clock, poster and engine for each case; otherwise an earlier case
 * could silence a later one.
 */
#include "control/NotificationEngine.h"

#include "FakeClock.h"
#include "RecordingPoster.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using Posted = RecordingPoster::Posted;

// Each case makes one call and compares the whole list of posts, so a second or missing
// notification fails as surely as a wrong word. The limit is converted and rounded like the
// reading: 96.4°C is 205.52°F and prints as 206, while the 88°C threshold is 190.4°F and prints as
// 190.
TEST(NotificationEngine, Texts) {
    const struct {
        const char* description;
        std::function<void(NotificationEngine&)> call;
        Posted posted;
    } cases[] = {
        {"failsafe in Celsius",
         [](auto& n) { n.notifyThermalFailsafeTriggered(96.4, 95.0, false); },
         {"Thermal Safety Failsafe Active",
          "CPU reached 96°C (limit 95°C). Ventrix boosted fans to maximum speed to protect your Mac."}},
        {"failsafe in Fahrenheit",
         [](auto& n) { n.notifyThermalFailsafeTriggered(96.4, 95.0, true); },
         {"Thermal Safety Failsafe Active",
          "CPU reached 206°F (limit 203°F). Ventrix boosted fans to maximum speed to protect your Mac."}},
        {"failsafe that left some fan to the system",
         [](auto& n) { n.notifyThermalFailsafeTriggered(100.0, 95.0, false, false); },
         {"Thermal Safety Failsafe Active", "CPU reached 100°C (limit 95°C). Ventrix boosted the fans it "
                                            "could to maximum speed and returned the "
                                            "others to system control to protect your Mac."}},
        {"warning",
         [](auto& n) { n.notifyThermalWarning("CPU Core (Average)", 90.2, 88.0, false); },
         {"High Temperature Warning", "CPU Core (Average) reached 90°C (alert threshold 88°C)."}},
        {"warning in Fahrenheit",
         [](auto& n) { n.notifyThermalWarning("GPU Diode", 90.2, 88.0, true); },
         {"High Temperature Warning", "GPU Diode reached 194°F (alert threshold 190°F)."}},
        {"preset",
         [](auto& n) { n.notifyPresetChanged("Full Blast"); },
         {"Ventrix Preset Active", "Switched fan control to \"Full Blast\"."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        FakeClock clock;
        RecordingPoster poster;
        NotificationEngine notifications(clock, poster);
        c.call(notifications);
        EXPECT_EQ(poster.posted(), std::vector<Posted>{c.posted});
    }
}

// A tie goes to the even neighbour: 2.5 prints as 2 but 3.5 as 4, where rounding halves up would
// give 3 for the first. Rounding comes after the conversion to Fahrenheit; 96 rounded first would
// give 204.8 and print 205 instead of 206.
TEST(NotificationEngine, TemperaturesRoundAsPrintfDoes) {
    const struct {
        double celsius;
        bool fahrenheit;
        const char* text;
    } cases[] = {
        {96.4, false, "96°C"}, {95.0, false, "95°C"}, {96.4, true, "206°F"},  {95.0, true, "203°F"},
        {2.5, false, "2°C"},   {3.5, false, "4°C"},   {-40.0, true, "-40°F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        EXPECT_EQ(NotificationEngine::formatTemperature(c.celsius, c.fahrenheit), c.text);
    }
}

// The quiet period ends exactly at its length: a failsafe call 119 s after the last post is
// dropped, one at 120 s goes out. For warnings the length is 300 s, counted from the last post and
// not from the last call, so calls at 200 and 299 do not delay the one at 300.
TEST(NotificationEngine, CoolDowns) {
    enum Kind { Failsafe, Warning, Preset };
    const struct {
        const char* description;
        Kind kind;
        std::vector<double> callsAt; // seconds after the first call
        std::vector<double> postedAt;
    } cases[] = {
        {"failsafe 119 s apart", Failsafe, {0, 119}, {0}},
        {"failsafe 120 s apart", Failsafe, {0, 120}, {0, 120}},
        {"warning every poll posts once per 300 s", Warning, {0, 1.5, 150, 299.9, 300, 301.5}, {0, 300}},
        {"dropped calls do not extend the quiet period",
         Warning,
         {0, 200, 299, 300, 599, 600},
         {0, 300, 600}},
        {"presets have no cool-down", Preset, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Far enough from zero that the day taken off before each call, at most six times here,
        // never makes the time negative.
        const double start = 1'700'000'000.0;
        FakeClock clock(start);
        RecordingPoster poster;
        NotificationEngine notifications(clock, poster);
        std::vector<double> postedAt;
        double elapsed = 0;
        for (double at : c.callsAt) {
            // The table holds times since the first call, but the clock moves by steps, so only
            // the difference is added. The times in a row must therefore not decrease.
            clock.advance(at - elapsed);
            elapsed = at;
            // The wall clock set back a day before every call: only elapsed time counts.
            clock.setSecondsSinceEpoch(clock.secondsSinceEpoch() - 86400.0);
            // The engine reports nothing back about a dropped call; a longer list of posts is the
            // only sign that this one went out.
            const size_t before = poster.posted().size();
            if (c.kind == Failsafe)
                notifications.notifyThermalFailsafeTriggered(100, 95, false);
            else if (c.kind == Warning)
                notifications.notifyThermalWarning("CPU", 100, 88, false);
            else
                notifications.notifyPresetChanged("Quiet");
            if (poster.posted().size() > before)
                postedAt.push_back(at);
        }
        EXPECT_EQ(postedAt, c.postedAt);
    }
}

// The clock stands still throughout. The warning must go out although a failsafe notice was just
// posted, and it must not reopen the failsafe's own quiet period, so the third call leaves no
// title.
TEST(NotificationEngine, TheTwoThermalCoolDownsAreIndependent) {
    FakeClock clock;
    RecordingPoster poster;
    NotificationEngine notifications(clock, poster);
    notifications.notifyThermalFailsafeTriggered(100, 95, false);
    notifications.notifyThermalWarning("CPU", 100, 88, false);
    notifications.notifyThermalFailsafeTriggered(100, 95, false);
    EXPECT_EQ(poster.takeTitles(),
              (std::vector<std::string>{"Thermal Safety Failsafe Active", "High Temperature Warning"}));
}

} // namespace
