#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

// Writes a whole file so readers see either the old or the new contents: a temporary file in
// the same folder, flushed, renamed over the target, the folder flushed, then the file given
// its mode. Without a mode the file keeps the one the process's umask leaves. False when the file
// could not be written (it is then left as it was) or given its mode, with errno saying why.
// The temporary is named PATH + kAtomicTemporaryInfix + kAtomicTemporaryLetters letters or
// digits, so leftovers of an interrupted save can be told from the user's own files.
inline constexpr const char* kAtomicTemporaryInfix = ".tmp-";
inline constexpr std::size_t kAtomicTemporaryLetters = 6;

bool writeFileAtomically(const std::string& path, const std::string& contents, std::optional<mode_t> mode);
