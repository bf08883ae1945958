// An engine that becomes root, as the installed set-user-ID copy does, and then stays until its
// standard input closes: the user who started it can no longer kill it.
#include <unistd.h>

int main() {
    if (::setuid(0) != 0)
        return 1;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
