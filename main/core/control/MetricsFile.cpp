#include "control/MetricsFile.h"

#include "control/MetricsExposition.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

const char* const kTemporarySuffix = ".tmp-";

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

// Temporaries of ours that a run which ended mid-write left behind. Only plain files we own.
void removeLeftovers(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + kTemporarySuffix;
    std::error_code error;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        if (name.rfind(prefix, 0) == 0 && ::lstat(entry.path().c_str(), &info) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            ::unlink(entry.path().c_str());
    }
}

} // namespace

struct MetricsFile::Writer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> pending;
    std::uint64_t submitted = 0;
    std::uint64_t completed = 0;
    bool removeRequested = false;
    bool removed = false;
    bool stopped = false;

    // The writing thread: the newest figures, one write at a time, until stopped or removed.
    static void run(std::shared_ptr<Writer> writer, std::string path, WriteFile writeFile) {
        removeLeftovers(path);
        bool failing = false;
        // Whatever sits at the path before our first write is someone else's to keep.
        bool wroteOnce = false;
        std::unique_lock lock(writer->mutex);
        for (;;) {
            writer->changed.wait(
                lock, [&] { return writer->pending || writer->removeRequested || writer->stopped; });
            if (writer->stopped)
                return;
            if (writer->removeRequested) {
                lock.unlock();
                if (wroteOnce)
                    ::unlink(path.c_str());
                lock.lock();
                writer->removed = true;
                writer->changed.notify_all();
                return;
            }
            const std::string text = std::move(*writer->pending);
            writer->pending.reset();
            const std::uint64_t generation = writer->submitted;
            lock.unlock();
            std::string error;
            const bool written = writeFile(path, text, error);
            wroteOnce = wroteOnce || written;
            // Said once when it starts failing and once when it works again, not every poll.
            if (written == failing) {
                failing = !written;
                if (failing)
                    std::fprintf(stderr,
                                 "ventrix: cannot write metrics to %s: %s; trying again after each poll\n",
                                 path.c_str(), error.c_str());
                else
                    std::fprintf(stderr, "ventrix: writing metrics to %s again\n", path.c_str());
            }
            lock.lock();
            writer->completed = generation;
            writer->changed.notify_all();
        }
    }
};

MetricsFile::MetricsFile(std::string path, const CountedEngine& engine, WriteFile writeFile)
    : path_(std::move(path)), engine_(engine), writer_(std::make_shared<Writer>()) {
    std::thread(Writer::run, writer_, path_, std::move(writeFile)).detach();
}

MetricsFile::~MetricsFile() {
    std::lock_guard lock(writer_->mutex);
    writer_->stopped = true;
    writer_->changed.notify_all();
}

void MetricsFile::pollFinished(const StateSnapshot& snapshot, double timestampSeconds) {
    ++polls_;
    std::string text = renderMetrics(snapshot, MetricsCounters{polls_, engine_.counts()}, timestampSeconds);
    std::lock_guard lock(writer_->mutex);
    writer_->pending = std::move(text);
    ++writer_->submitted;
    writer_->changed.notify_all();
}

bool MetricsFile::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(writer_->mutex);
    const std::uint64_t wanted = writer_->submitted;
    return writer_->changed.wait_for(lock, limit, [&] { return writer_->completed >= wanted; });
}

bool MetricsFile::removeFile(std::chrono::milliseconds limit) {
    std::unique_lock lock(writer_->mutex);
    writer_->removeRequested = true;
    writer_->changed.notify_all();
    return writer_->changed.wait_for(lock, limit, [&] { return writer_->removed; });
}

// No fsync: the figures are current for one poll only, and the rename alone keeps readers
// from a half-written file.
bool MetricsFile::writeWhole(const std::string& path, const std::string& text, std::string& error) {
    std::string temporary = path + kTemporarySuffix + "XXXXXX";
    // Created here and now (O_EXCL), so nothing placed in the folder beforehand is opened.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (!ok)
        error = "the temporary file is not a plain file of ours";
    // Readable by the collector whatever our umask; it runs as a user of its own.
    if (ok && !(::fchmod(fd, 0644) == 0 && writeAll(fd, text)))
        ok = false, error = std::strerror(errno);
    if (::close(fd) != 0 && ok)
        ok = false, error = std::strerror(errno);
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0)
        ok = false, error = std::strerror(errno);
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}
