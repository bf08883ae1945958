/*
 * Compares dotted versions by turning each into a list of numbers and looking for the first
 * difference from the left.
 */
#include "services/SemVer.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A part holding anything but decimal digits reads as 0; an overlong one saturates.
std::uint64_t partValue(const std::string& part) {
    // For "0-beta" the digit 0 is read and then dropped at the hyphen; likewise "3-beta" gives 0
    // and not 3.
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return 0;
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::vector<std::uint64_t> parts(const std::string& version) {
    std::vector<std::uint64_t> values;
    std::size_t start = 0;
    while (start <= version.size()) {
        std::size_t dot = version.find('.', start);
        if (dot == std::string::npos)
            dot = version.size();
        // Empty parts are skipped, not counted as 0, so "1..2" reads like "1.2".
        if (dot > start)
            values.push_back(partValue(version.substr(start, dot - start)));
        start = dot + 1;
    }
    return values;
}

} // namespace

int compareSemVer(const std::string& a, const std::string& b) {
    const auto left = parts(a);
    const auto right = parts(b);
    // Numbers decide, not text: "1.10" against "1.9" differs at the second part, 10 over 9, and
    // gives 1.
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::uint64_t l = i < left.size() ? left[i] : 0;
        const std::uint64_t r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l > r ? 1 : -1;
    }
    return 0;
}
