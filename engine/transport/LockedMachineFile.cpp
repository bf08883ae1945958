#include "LockedMachineFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool read_all(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool is_regular(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Locks the file at path; retries when the path was replaced while waiting for the lock.
// Opened without blocking and refused unless it is a regular file: a FIFO or a device in
// its place would otherwise hold the engine for good.
int open_locked(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return -1;
        if (!is_regular(fd)) {
            ::close(fd);
            return -1;
        }
        struct stat opened, current;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &current) == 0 &&
            opened.st_dev == current.st_dev && opened.st_ino == current.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

} // namespace

std::unique_ptr<LockedMachineFile> LockedMachineFile::open(const std::string& givenPath) {
    // Saving replaces the file itself, so a machine file reached through a link is saved where it lives.
    char* resolved = ::realpath(givenPath.c_str(), nullptr);
    if (resolved == nullptr)
        return nullptr;
    const std::string path = resolved;
    std::free(resolved);
    int fd = open_locked(path);
    if (fd < 0)
        return nullptr;
    std::string text;
    std::optional<MachineFile> file;
    if (read_all(fd, text))
        file = MachineFile::parse(text);
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LockedMachineFile>(new LockedMachineFile(path, fd, std::move(*file)));
}

LockedMachineFile::LockedMachineFile(std::string path, int lockedFd, MachineFile file)
    : path_(std::move(path)), lockedFd_(lockedFd), file_(std::move(file)) {}

LockedMachineFile::~LockedMachineFile() {
    ::close(lockedFd_);
}

// Replaces the file atomically with the new text, keeping its mode, and moves the
// lock to the new file before it becomes visible so no other run slips in between.
bool LockedMachineFile::save(Flush flush) {
    struct stat original;
    if (::fstat(lockedFd_, &original) != 0)
        return false;
    std::string temporary = path_ + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    bool ok = ::flock(fd, LOCK_EX) == 0 && write_all(fd, file_.render()) &&
              (flush == Flush::Lazily || ::fsync(fd) == 0) && ::fchmod(fd, original.st_mode & 07777) == 0;
    if (ok && ::geteuid() == 0)
        ok = ::fchown(fd, original.st_uid, original.st_gid) == 0;
    if (ok)
        ok = ::rename(temporary.c_str(), path_.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        ::close(fd);
        return false;
    }
    ::close(lockedFd_);
    lockedFd_ = fd;
    return true;
}
