#pragma once

#include "support/JsonValue.h"

#include <string>

// The remote's exit status when the running instance took a command but did not answer in
// time: the command may still take effect.
inline constexpr int kRemoteNoAnswer = 3;

// Activates one action of the running Ventrix over D-Bus, as `gapplication action` would, and
// never starts an instance itself. Returns the exit status for the command line: 0 when the
// running instance took the action, kRemoteNoAnswer when it did not answer in time, 1 (with a
// message on standard error) otherwise.
int sendToRunningInstance(const std::string& action, const std::string& textParameter);

// "set-fan" with the payload, refused with the reason (status 1) when the running instance's
// last report lacks the fan it names.
int sendFanCommandToRunningInstance(const JsonValue& payload);
