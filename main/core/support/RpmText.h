#pragma once

#include <cstdint>
#include <string>

// A whole number with thousands separators, as the dashboard writes them: "5,616", "-3,310".
inline std::string groupedThousands(std::int64_t value) {
    const std::string digits =
        std::to_string(value < 0 ? -(value + 1) + 1ULL : static_cast<std::uint64_t>(value));
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return value < 0 ? "-" + text : text;
}

// A fan speed as every text of ours shows it: "5,616 RPM".
inline std::string rpmText(std::int64_t rpm) {
    return groupedThousands(rpm) + " RPM";
}
