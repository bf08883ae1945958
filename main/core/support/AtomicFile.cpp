/*
 * Replaces a file by writing a temporary beside it, flushing that and renaming it over the target.
 * Each step runs only if the ones before it worked, and a failure before or at the rename removes
 * the temporary and leaves the target alone.
 */
#include "support/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new file beside the target. Created by open itself, so the umask shapes its mode.
int createTemporary(const std::string& path, mode_t creationMode, std::string& temporary) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // The array's size counts the closing NUL: 63 - 2 = 61, the index of the last of 62
    // characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + kAtomicTemporaryInfix;
        for (std::size_t i = 0; i < kAtomicTemporaryLetters; ++i)
            temporary += letters[pick(random)];
        // O_EXCL makes open fail on a name already taken, so another file is never truncated; only
        // that failure is tried again with a new name.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const std::string& contents) {
    size_t written = 0;
    while (written < contents.size()) {
        // A write may take only part of the data, so the next one starts where it stopped.
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller.
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// The rename is durable only once the folder that records it is on disk.
void syncFolderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path, and its folder is the current one.
    const char* folder = parent.empty() ? "." : parent.c_str();
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool writeFileAtomically(const std::string& path, const std::string& contents, std::optional<mode_t> mode) {
    std::string temporary;
    // With a mode requested, the temporary starts private to its owner until the chmod at the end.
    const int fd = createTemporary(path, mode ? 0600 : 0666, temporary);
    if (fd < 0)
        return false;
    // The first failure is the one that says why.
    int error = writeAll(fd, contents) && ::fsync(fd) == 0 ? 0 : errno;
    // The descriptor is closed even after a failure, but an earlier error is kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        // The unlink may have changed errno.
        errno = error;
        return false;
    }
    syncFolderOf(path);
    // A false from here means the new contents are in place but the mode was not set.
    return !mode || ::chmod(path.c_str(), *mode) == 0;
}
