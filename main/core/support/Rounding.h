#pragma once

#include <cmath>
#include <cstdint>

// Every double-to-whole conversion in the application rounds to nearest, halves away from zero.
inline std::int64_t roundHalfAway(double value) {
    return static_cast<std::int64_t>(std::llround(value));
}
