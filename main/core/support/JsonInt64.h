#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

// A JSON value as a signed 64-bit integer. Any number with an exact whole value in the signed
// range qualifies, however it is written: 2, 2.0 and 2e0 are the same number.
inline std::optional<std::int64_t> jsonInt64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 2^63 is exact as a double; every whole double below it and from -2^63 up fits.
        constexpr double kLimit = 9223372036854775808.0;
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -kLimit && d < kLimit)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}
