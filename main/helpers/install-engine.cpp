// Run by pkexec as root: installs the set-user-ID engine from the path given, and only there.
#include "services/PrivilegedHelpers.h"

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(022);
    std::string error;
    const int status = PrivilegedHelpers::installEngine({argv + 1, argv + argc}, VENTRIX_INSTALLED_ENGINE_DIR, error);
    if (status != PrivilegedHelpers::done)
        std::fprintf(stderr, "%s\n", error.c_str());
    return status;
}
