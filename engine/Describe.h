#pragma once

#include "SMC.h"

#include <string>

// The "--describe" document: which transport answered, with its driver's layout, folder and files,
// and the model. Gathering it writes nothing.
std::string build_description(SMCStatus openStatus, SMCConnection conn);
