#pragma once

#include <string>

// Starts the program at its new place with "--ventrix-moved", detached from this process,
// which quits right after whatever the outcome.
void launchMovedCopy(const std::string& program);
