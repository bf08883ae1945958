#include "control/MetricsFile.h"

#include "control/MetricsExposition.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool writeAll(int fd, const std::string& contents) {
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

MetricsFile::MetricsFile(std::string path, const CountedEngine& engine)
    : path_(std::move(path)), temporaryPath_(path_ + ".tmp"), engine_(engine) {}

// No fsync: the figures are current for one poll only, and the rename alone keeps readers
// from a half-written file. Failures are ignored; the next poll tries again.
void MetricsFile::pollFinished(const StateSnapshot& snapshot, double timestampSeconds) {
    ++polls_;
    const std::string text =
        renderMetrics(snapshot, MetricsCounters{polls_, engine_.counts()}, timestampSeconds);
    const int fd =
        ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    // Readable by the collector whatever our umask; it runs as a user of its own.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temporaryPath_.c_str(), path_.c_str()) != 0)
        ::unlink(temporaryPath_.c_str());
}
