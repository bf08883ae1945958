#pragma once

#include "SMC.h"

#include <string>

// Takes fan i under software control (manual 1) or hands it back to the system (manual 0).
SMCStatus set_fan_manual_mode(int fanIndex, int manual, SMCConnection conn);

// A write command's one-line reply (without the line feed). A refused command touched no key
// at all; the engine then exits with status 1.
struct WriteReply {
    std::string line;
    bool refused = false;
};

// Holds the fan at the speed, within its limits. A speed below 0 or beyond what the fan's target
// key holds is refused, and so is any speed for a fan whose limits cannot both be read as a
// plausible pair (minimum above 0, maximum above it and within the target's range): the reply's
// "error" says why.
WriteReply set_constant_command(int fanIndex, long long rpm, SMCConnection conn);
WriteReply set_auto_command(int fanIndex, SMCConnection conn);
WriteReply set_all_auto_command(SMCConnection conn);
std::string smc_not_open_reply();

// Only the fans "FNum" counts may be written: a mask bit or mode key beyond them is a fan no
// release would ever reach.
bool fan_exists(long long fanIndex, SMCConnection conn);
WriteReply no_such_fan_reply(long long fanIndex);
