// Run by pkexec as root: moves the unpacked release given to the install folder, copying and
// deleting the release's own files only, when they belong to the user who asked.
#include "services/AppMover.h"
#include "services/PrivilegedHelpers.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(022);
    std::string error;
    // pkexec clears the environment and sets this one itself: the user it authorized the move for.
    const int status = PrivilegedHelpers::moveRelease({argv + 1, argv + argc}, AppMover::destination,
                                                      std::getenv("PKEXEC_UID"), error);
    if (status != PrivilegedHelpers::done)
        std::fprintf(stderr, "%s\n", error.c_str());
    return status;
}
