/*
 * Derives the resource folder from the program's path: /opt/v/bin/ventrix gives
 * /opt/v/share/ventrix.
 */
#include "ResourceFolder.h"

#include "support/RunningProgram.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string resourceFolder() {
    const fs::path executable = runningProgramPath();
    return (executable.parent_path() / ".." / "share" / "ventrix").lexically_normal().string();
}
