/*
 * Replaces a file's contents through a temporary file beside it, which is removed if a step before
 * or at the rename fails.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode) {
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t written = 0;
    bool ok = true;
    while (ok && written < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<size_t>(n);
    }
    // Flushed before the rename, so the new name doesn't point at data still waiting to be
    // written.
    ok = ok && ::fsync(fd) == 0;
    // The close comes first in the expression so that it runs even after a failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return ::chmod(path.c_str(), mode) == 0;
}
