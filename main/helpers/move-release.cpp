// Run by pkexec as root: moves the unpacked release given to the install folder, copying and
// deleting the release's own files only.
#include "services/AppMover.h"
#include "services/PrivilegedHelpers.h"

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(022);
    std::string error;
    const int status = PrivilegedHelpers::moveRelease({argv + 1, argv + argc}, AppMover::destination, error);
    if (status != PrivilegedHelpers::done)
        std::fprintf(stderr, "%s\n", error.c_str());
    return status;
}
