#pragma once

#include <string>

// The resources that ship with the application, found beside the running program at
// <bin>/../share/ventrix, both in the build tree and once installed.
std::string resourceFolder();
