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

int read_fan_count(SMCConnection conn) {
    SMCKeyValue value;
    if (SMCReadKey("FNum", &value, conn) != kIOReturnSuccess)
        return 0;
    const double count = decode_smc_value(value);
    if (!(count > 0))
        return 0;
    return count >= kMaxFans ? kMaxFans : static_cast<int>(count);
}
