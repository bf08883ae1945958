// Run by pkexec as root: installs the set-user-ID engine that ships beside this program, and only
// that one. It takes no arguments, so whoever starts it cannot choose what becomes root's, and it
// installs only the engine built with it, whose SHA-256 the build wrote into EngineDigest.h.
#include "EngineDigest.h"
#include "services/PrivilegedHelpers.h"

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel's word on where this program is: argv[0] and the environment are the caller's.
std::string runningProgram() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return "";
    path.resize(static_cast<std::size_t>(length));
    return path;
}

} // namespace

int main(int argc, char** argv) {
    ::umask(022);
    std::string error;
    const int status = PrivilegedHelpers::installEngine({argv + 1, argv + argc}, runningProgram(),
                                                        VENTRIX_INSTALLED_ENGINE_DIR, kEngineSha256, error);
    if (status != PrivilegedHelpers::done)
        std::fprintf(stderr, "%s\n", error.c_str());
    return status;
}
