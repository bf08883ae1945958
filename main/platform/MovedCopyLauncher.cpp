/*
 * Spawns the program asynchronously with AppMover::movedArgument as its one argument, inheriting
 * this process's environment and working directory.
 */
#include "MovedCopyLauncher.h"

#include "services/AppMover.h"

#include <glib.h>

void launchMovedCopy(const std::string& program) {
    const gchar* argv[] = {program.c_str(), AppMover::movedArgument, nullptr};
    g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                  nullptr);
}
