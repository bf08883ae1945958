/*
 * Reads and writes single attribute files through plain system calls. Reads answer nothing on any
 * failure, whereas a write returns the errno, which sysfs_error_text puts into words.
 */
#include "SysfsFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Follows links, unlike sysfs_exists, since the class folders of sysfs list their devices as
// symbolic links.
bool sysfs_is_folder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool sysfs_exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> sysfs_read_text(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char buffer[128];
    size_t length = 0;
    bool ok = true;
    while (length < sizeof(buffer)) {
        ssize_t n = ::read(fd, buffer + length, sizeof(buffer) - length);
        if (n < 0 && errno == EINTR)
            continue;
        // A folder can be opened for reading without an error; it is this read that fails and
        // turns it away.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    std::string text(buffer, length);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::optional<long long> sysfs_read_number(const std::string& path) {
    std::optional<std::string> text = sysfs_read_text(path);
    if (!text || text->empty())
        return std::nullopt;
    long long value = 0;
    const char* end = text->data() + text->size();
    // Takes a minus sign but no plus sign or leading space. "1200rpm" stops before the end and
    // gives nothing, as does a number too large for long long.
    auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

int sysfs_write_text(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // A short write counts as EIO instead of being continued, because a driver would take the rest
    // as a new value of its own.
    int error = n < 0 ? errno : (n == static_cast<ssize_t>(text.size()) ? 0 : EIO);
    // Cut only after a write that was taken, so a refused one leaves the old value. sysfs ignores
    // sizes; a plain file loses what a longer old value left behind.
    if (error == 0)
        (void)!::ftruncate(fd, static_cast<off_t>(text.size()));
    // An error from close is reported only when no earlier step failed, so the first cause is
    // kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

std::string sysfs_error_text(int error) {
    const char* name = ::strerrorname_np(error);
    return std::string(std::strerror(error)) + " (" + (name ? name : "errno " + std::to_string(error)) + ")";
}

bool sysfs_mode_allows_writes(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) != 0;
}
