#pragma once

#include <string>

// The running program's own file, empty when the system does not say. Programs that ship
// beside the application (the engine, the simulator) are found from here; a relative or bare
// first word of the command line would be looked up from the wrong folder.
std::string runningProgramPath();
