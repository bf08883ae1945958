#pragma once

#include "SMC.h"

#include <string>

// Per-fan key names: the format's %d replaced by the decimal fan index ("F%dTg" -> "F0Tg").
std::string fan_key(const char* format, int index);

// The number of fans from "FNum", truncated toward zero and held to 0..10; 0 when unreadable.
int read_fan_count(SMCConnection conn);
