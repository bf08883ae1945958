/*
 * Builds per-fan key names and interprets the raw readings for fan count and forced state.
 */
#include "FanKeys.h"

#include <cstdio>

namespace {

constexpr int kMaxFans = 10;

} // namespace

std::string fan_key(const char* format, int index) {
    char key[16];
    std::snprintf(key, sizeof(key), format, index);
    return key;
}

int fan_count_from(double fnum) {
    // Written as a negation so that NaN also gives 0.
    if (!(fnum > 0))
        return 0;
    return fnum >= kMaxFans ? kMaxFans : static_cast<int>(fnum);
}

bool fan_is_forced(int index, std::optional<uint8_t> modeKeyValue, std::optional<unsigned> forcedMask) {
    // A mode key outranks the mask, even when the mask bit is set.
    if (modeKeyValue)
        return *modeKeyValue == 1;
    return forcedMask && index >= 0 && index < 16 && ((*forcedMask >> index) & 1) != 0;
}
