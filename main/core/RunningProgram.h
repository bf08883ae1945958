#pragma once

#include <string>

// The running program's own file, links resolved; empty when the system cannot tell. A relative
// or bare first word of the command line would be looked up from the wrong folder.
std::string runningProgramPath();
