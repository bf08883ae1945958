#pragma once

#include "SMC.h"

#include <optional>
#include <string>

// Per-fan key names: the format's %d replaced by the decimal fan index ("F%dTg" -> "F0Tg").
std::string fan_key(const char* format, int index);

// The number of fans an "FNum" reading stands for: truncated toward zero and held to 0..10.
int fan_count_from(double fnum);

// A fan is under manual control when its mode key reads 1; a Mac without mode keys forces
// fans through their bits in the "FS! " mask instead.
bool fan_is_forced(int index, std::optional<uint8_t> modeKeyValue, std::optional<unsigned> forcedMask);

// The number of fans from "FNum"; 0 when unreadable.
inline int read_fan_count(SMCConnection conn) {
    SMCKeyValue value;
    if (SMCReadKey("FNum", &value, conn) != kIOReturnSuccess)
        return 0;
    return fan_count_from(decode_smc_value(value));
}
