#include "ResourceFolder.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string resourceFolder() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return (executable.parent_path() / ".." / "share" / "ventrix").lexically_normal().string();
}
