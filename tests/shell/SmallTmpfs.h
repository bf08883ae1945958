#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

// A tmpfs of the given size (such as "512k") mounted over a folder, so a test can fill the disk
// and free it again. Mounting needs root; the mount goes into a mount namespace of this process's
// own (made private on first use, and kept for the rest of the run), so nothing outside sees it and
// the children started from here inherit it. Unmounted when the test ends.
class SmallTmpfs {
  public:
    SmallTmpfs(const std::string& folder, const char* size) : folder_(folder) {
        static const bool privateNamespace =
            ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const std::string options = std::string("size=") + size + ",mode=0700";
        mounted_ = privateNamespace && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }

    // Takes every free block with one file; true once a write met ENOSPC.
    bool fill() {
        const std::string filler = folder_ + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void free() { ::unlink((folder_ + "/filler").c_str()); }

  private:
    std::string folder_;
    bool mounted_ = false;
};
