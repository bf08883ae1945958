/*
 * Turns a state snapshot into one line of text and writes such lines to standard output. Parts are
 * joined with " | ", and a part without data is left out.
 */
#include "headless/PollLine.h"

#include "control/BestCPUSensor.h"
#include "support/Rounding.h"
#include "support/RpmText.h"

#include <atomic>
#include <cstdio>

namespace {

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(roundHalfAway(value * 10.0)) / 10.0);
    return text;
}

std::string temperatureText(double celsius, bool fahrenheit) {
    return oneDecimal(fahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius) + (fahrenheit ? "°F" : "°C");
}

} // namespace

std::string describePoll(const StateSnapshot& snapshot) {
    const bool fahrenheit = snapshot.settings.useFahrenheit;
    std::string line = snapshot.settings.activePreset;
    for (const SnapshotFan& fan : snapshot.fans) {
        line += " | " + fan.reported.name + " " + rpmText(fan.reported.actualRpm) + " " + fan.mode;
        // The reading a curve follows, combined when it follows several sensors.
        if (fan.curve)
            line += " at " + temperatureText(fan.curve->readingC, fahrenheit);
        if (fan.health == FanHealth::stalled)
            line += " STALLED";
        else if (fan.health == FanHealth::foreign)
            line += " FOREIGN";
    }

    // When no sensor can be resolved, the line ends after the fans.
    if (const auto sensor = resolveBestCPUSensor(snapshot.sensors, snapshot.settings.topbarSensor))
        line += " | " + sensor->name + " " + temperatureText(sensor->celsius, fahrenheit);
    return line;
}

void printLine(const std::string& text) {
    // Set once standard output is gone (a reader such as `head` left): printing stops, the
    // control loop goes on.
    static std::atomic<bool> outputClosed{false};
    if (outputClosed)
        return;
    // Text and newline go out in one fwrite, so lines from different threads do not mix within
    // stdio. The flush also brings a closed pipe to light here, as buffered output alone would
    // still report success.
    const std::string line = text + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        outputClosed = true;
}
