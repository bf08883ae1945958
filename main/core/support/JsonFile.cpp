/*
 * Reads a regular file into memory and converts between text and JSON values, reporting failure as
 * an empty optional. The two JSON functions catch the library's exceptions here, so callers deal
 * with bad input by testing the result.
 */
#include "support/JsonFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> readWholeFile(const std::string& path) {
    // Non-blocking, so a FIFO in the file's place cannot hold the caller; only regular files count.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    std::optional<std::string> contents;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // Set before the first read, so an empty file gives an empty string rather than nothing.
        contents.emplace();
        char buffer[8192];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count > 0) {
                contents->append(buffer, static_cast<size_t>(count));
            } else if (count == 0) {
                break;
            } else if (errno != EINTR) {
                // An error midway discards the part already read, so a truncated text is not taken
                // for the whole file.
                contents.reset();
                break;
            }
        }
    }
    ::close(fd);
    return contents;
}

std::optional<nlohmann::json> parseJsonText(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> prettyJsonText(const nlohmann::json& value) {
    try {
        return value.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
