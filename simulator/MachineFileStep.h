#pragma once

#include "LoadPattern.h"

#include <optional>
#include <string>

// Advances the machine file at `path` by `seconds` of simulated time, starting at simulated
// time `startTime`, all under the file's lock so no engine run sees a Mac half moved on. The
// load is the given pattern, else the file's own. False when the file cannot be read or saved.
bool advanceMachineFile(const std::string& path, double startTime, double seconds,
                        const std::optional<LoadPattern>& load);

// Sets the file's "option load" line under its lock. False when the file cannot be read or saved.
bool setMachineFileLoad(const std::string& path, unsigned percent);

enum class StallResult { done, unusable, noSuchFan };
// Adds the fan to the file's "option stall" line or takes it off, under its lock.
StallResult setMachineFileStall(const std::string& path, unsigned fanIndex, bool stalled);
