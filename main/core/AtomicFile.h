#pragma once

#include <string>
#include <sys/types.h>

// Writes a whole file so readers see either the old or the new contents: a temporary
// file in the same folder, flushed, renamed over the target, then given its mode.
bool writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode);
