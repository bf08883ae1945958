#pragma once

#include "control/StateSnapshot.h"

#include <string>

// One poll as a line of text: the active preset, each fan's speed and mode, and the
// status-item sensor's temperature in the user's unit, e.g.
// "Full Blast | Left Side 5616 RPM Constant (5616 RPM) | CPU Core (Average) 52.9°C".
std::string describePoll(const StateSnapshot& snapshot);

// Writes the text and a newline to standard output at once, so a reader on a pipe sees each line as it
// happens.
void printLine(const std::string& text);
