#include "SimulatedTransport.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SMC result bytes the simulated Mac answers with.
constexpr uint8_t kResultOk = 0x00;
constexpr uint8_t kResultRefused = 0x80;
constexpr uint8_t kResultKeyNotFound = 0x84;
constexpr uint8_t kResultBadSize = 0x85;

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

bool is_mode_key(const std::string& key) {
    return key.size() == 4 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9' && key[2] == 'M' &&
           key[3] == 'd';
}

} // namespace

SMCStatus SimulatedTransport::open(const std::string& givenPath, std::unique_ptr<SimulatedTransport>& out) {
    // Saving replaces the file itself, so a machine file reached through a link is saved where it lives.
    char* resolved = ::realpath(givenPath.c_str(), nullptr);
    if (resolved == nullptr)
        return kIOReturnNoDevice;
    const std::string path = resolved;
    std::free(resolved);
    int fd = open_locked(path);
    if (fd < 0)
        return kIOReturnNoDevice;
    std::string text;
    std::optional<MachineFile> file;
    if (read_all(fd, text))
        file = MachineFile::parse(text);
    if (!file) {
        ::close(fd);
        return kIOReturnNoDevice;
    }
    out.reset(new SimulatedTransport(path, fd, std::move(*file)));
    return kIOReturnSuccess;
}

SimulatedTransport::SimulatedTransport(std::string path, int lockedFd, MachineFile file)
    : path_(std::move(path)), lockedFd_(lockedFd), file_(std::move(file)) {}

SimulatedTransport::~SimulatedTransport() {
    ::close(lockedFd_);
}

SMCStatus SimulatedTransport::exchange(int selector, const SMCParamBlock& request, SMCParamBlock& reply) {
    if (selector != kSMCSelector)
        return kIOReturnBadArgument;
    const std::string key = smc_key_of(request);
    reply.key = request.key;

    const MachineFile::Key* entry = file_.find(key);
    if (entry == nullptr) {
        reply.result = kResultKeyNotFound;
        return kIOReturnSuccess;
    }
    switch (request.command) {
    case kSMCReadKeyInfo:
        reply.keyInfo.dataSize = static_cast<uint32_t>(entry->bytes.size());
        reply.keyInfo.dataType = smc_pack_code(entry->type.c_str());
        break;
    case kSMCReadBytes:
        // A key may hold no bytes at all, and then has no buffer to copy from.
        if (!entry->bytes.empty())
            std::memcpy(reply.bytes, entry->bytes.data(), entry->bytes.size());
        break;
    case kSMCWriteBytes:
        reply.result = write(key, *entry, request);
        break;
    default:
        reply.result = kResultRefused;
    }
    return kIOReturnSuccess;
}

uint8_t SimulatedTransport::write(const std::string& key, const MachineFile::Key& current,
                                  const SMCParamBlock& request) {
    if (file_.writesNeedRoot() && ::geteuid() != 0)
        return kResultRefused;
    if (file_.isReadOnly(key))
        return kResultRefused;
    if (request.keyInfo.dataSize != current.bytes.size())
        return kResultBadSize;
    if (!writeTakesEffect(key, request.bytes[0]))
        return kResultOk;

    const std::vector<uint8_t> previous = current.bytes;
    file_.setBytes(key, std::vector<uint8_t>(request.bytes, request.bytes + previous.size()));
    if (!save()) {
        file_.setBytes(key, previous);
        return kResultRefused;
    }
    if (key == "Ftst" && previous.size() == 1 && request.bytes[0] == 1)
        unlockedThisSession_ = true;
    return kResultOk;
}

// Some Macs only honour a forced mode after several writes following the unlock; once the
// unlock is older than this session, mode writes take effect at once.
bool SimulatedTransport::writeTakesEffect(const std::string& key, uint8_t value) {
    if (!unlockedThisSession_ || !is_mode_key(key) || file_.find(key)->bytes.size() != 1)
        return true;
    if (value == 0)
        pendingModeWrites_[key] = 0;
    if (value != 1)
        return true;
    return ++pendingModeWrites_[key] >= file_.confirmAfter();
}

// Replaces the file atomically with the new text, keeping its mode, and moves the
// lock to the new file before it becomes visible so no other run slips in between.
bool SimulatedTransport::save() {
    struct stat original;
    if (::fstat(lockedFd_, &original) != 0)
        return false;
    std::string temporary = path_ + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    bool ok = ::flock(fd, LOCK_EX) == 0 && write_all(fd, file_.render()) && ::fsync(fd) == 0 &&
              ::fchmod(fd, original.st_mode & 07777) == 0;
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
