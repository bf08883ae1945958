#include "SensorRole.h"

#include "KnownSensors.h"

namespace {

constexpr double kCoreLagSeconds = 8.0;

struct FollowerPattern {
    // Four characters, '?' matching any.
    const char* pattern;
    double share;
    double lagSeconds;
};

// First match wins; anything else is a sensor on the logic board.
constexpr FollowerPattern kFollowers[] = {
    {"Ta??", 0.35, 15.0},  // air leaving the fans
    {"Ts?P", 0.20, 90.0},  // palm rests
    {"TB??", 0.12, 180.0}, // battery
    {"TC??", 0.85, 6.0},   // CPU die, package and proximity (Intel)
    {"Tp??", 0.85, 6.0},   // the same on Apple silicon
    {"Te??", 0.85, 6.0},   // efficiency cores outside the catalogue
    {"Tf0?", 0.85, 6.0},   // performance cores outside the catalogue
    {"TG??", 0.70, 12.0},  // GPU, beside the CPU under one heat pipe
    {"Tg??", 0.70, 12.0},  // the same on Apple silicon
    {"Tf1?", 0.70, 12.0},  // GPU clusters of the later chips
};
constexpr FollowerPattern kBoard = {"????", 0.45, 40.0};

bool matches(const std::string& key, const char* pattern) {
    for (size_t i = 0; i < 4; ++i)
        if (pattern[i] != '?' && (i >= key.size() || key[i] != pattern[i]))
            return false;
    return true;
}

// The catalogue's cores, and the die's own diodes and PECI reading, which Macs without
// per-core keys have instead.
bool isCore(const std::string& key) {
    for (const KnownSensor* sensor = KNOWN_SENSORS; sensor->key != nullptr; ++sensor)
        if (sensor->inCpuAverage && key == sensor->key)
            return true;
    return matches(key, "TC?D") || matches(key, "TC?E") || matches(key, "TC?F");
}

// -1.5 to +1.5 °C in half degrees, fixed by the name.
double offsetOf(const std::string& key) {
    unsigned hash = 0;
    for (char c : key)
        hash = hash * 31 + static_cast<unsigned char>(c);
    return static_cast<double>(hash % 7) * 0.5 - 1.5;
}

} // namespace

SensorRole SensorRole::of(const std::string& key) {
    if (matches(key, "TA??"))
        return {Kind::Ambient, 0.0, 0.0, 0.0};
    if (isCore(key))
        return {Kind::Core, 1.0, kCoreLagSeconds, offsetOf(key)};
    const FollowerPattern* found = &kBoard;
    for (const FollowerPattern& follower : kFollowers)
        if (matches(key, follower.pattern)) {
            found = &follower;
            break;
        }
    return {Kind::Follower, found->share, found->lagSeconds, offsetOf(key)};
}
