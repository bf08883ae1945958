/*
 * Follows the kernel's link to the running executable; a failed read gives an empty string.
 */
#include "support/RunningProgram.h"

#include <filesystem>

std::string runningProgramPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}
