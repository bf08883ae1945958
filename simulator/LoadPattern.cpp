/*
 * Turns a text, a percentage or a machine file into a load pattern and computes the load from the
 * time alone, so nothing is remembered between calls.
 */
#include "LoadPattern.h"

#include <cmath>
#include <numbers>

namespace {

constexpr unsigned kDefaultPercent = 20;
constexpr double kWaveMiddle = 50.0;
constexpr double kWaveSwing = 40.0;
constexpr double kWavePeriodSeconds = 240.0;

} // namespace

LoadPattern LoadPattern::constant(unsigned percent) {
    return LoadPattern(false, percent);
}

LoadPattern LoadPattern::wave() {
    return LoadPattern(true, kWaveMiddle);
}

LoadPattern LoadPattern::of(const MachineFile& file) {
    return constant(file.load().value_or(kDefaultPercent));
}

std::optional<LoadPattern> LoadPattern::parse(const std::string& text) {
    if (text == "wave")
        return wave();
    if (const auto percent = parseLoadPercent(text))
        return constant(*percent);
    return std::nullopt;
}

double LoadPattern::percentAt(double seconds) const {
    if (!wave_)
        return percent_;
    // One turn takes 240 s: 50 % at 0 s, 90 % at 60 s, 50 % at 120 s and 10 % at 180 s.
    return kWaveMiddle + kWaveSwing * std::sin(2.0 * std::numbers::pi * seconds / kWavePeriodSeconds);
}

std::optional<unsigned> parseLoadPercent(const std::string& text) {
    // Three digits are enough for 100 and keep the value below from overflowing. Leading zeros
    // pass, so "007" gives 7.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 100)
        return std::nullopt;
    return value;
}
