#pragma once

#include "SMC.h"

#include <string>

// Takes fan i under software control (manual 1) or hands it back to the system (manual 0).
SMCStatus set_fan_manual_mode(int fanIndex, int manual, SMCConnection conn);

// The write commands; each returns its one-line reply (without the line feed).
std::string set_constant_command(int fanIndex, int rpm, SMCConnection conn);
std::string set_auto_command(int fanIndex, SMCConnection conn);
std::string set_all_auto_command(SMCConnection conn);
std::string smc_not_open_reply();

// Only the fans "FNum" counts may be written: a mask bit or mode key beyond them is a fan no
// release would ever reach.
bool fan_exists(int fanIndex, SMCConnection conn);
std::string no_such_fan_reply(int fanIndex);
