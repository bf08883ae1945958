#pragma once

#include <chrono>
#include <string>

// Keeping a user's file from being written over unread, and tidying what an interrupted atomic
// save left behind.

// The first of "PATH.bak", "PATH.bak.2", "PATH.bak.3", ... that does not exist yet.
std::string freeBackupPath(const std::string& path);

// Makes way for a new file at `path`: true when nothing is there, what is there can be opened
// for reading, or it could not (a file we may not read, a loop of links) and has been renamed
// to freeBackupPath(path). False when it could not be moved: then nothing may be written in
// its place.
bool moveUnreadableAside(const std::string& path);

// Removes the temporaries that writeFileAtomically(path, ...) leaves when the process dies
// mid-save, once they are older than `age` (a save in progress elsewhere is never that old).
void removeInterruptedSaves(const std::string& path, std::chrono::seconds age = std::chrono::seconds(60));
