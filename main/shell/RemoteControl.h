#pragma once

#include <string>

// Activates one action of the running Ventrix over D-Bus, as `gapplication action` would, and
// never starts an instance itself. Returns the exit status for the command line: 0 when the
// running instance took the action, 1 (with a message on standard error) otherwise.
int sendToRunningInstance(const std::string& action, const std::string& textParameter);
