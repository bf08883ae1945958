/*
 * Moves a file that cannot be opened to a free backup name, and deletes temporaries left over from
 * atomic saves. Existence is judged by the directory entry itself, while readability is judged by
 * really opening the path. The cleanup first matches names by pattern, then checks type, owner and
 * age before it unlinks.
 */
#include "support/FileAside.h"

#include "support/AtomicFile.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat does not follow links, so a dangling link counts as existing and its name is not handed
// out as free.
bool pathExists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Whether opening the path for reading fails for a reason other than there being nothing
// there: no permission, a loop of links. A folder or FIFO opens, and is left to the writer.
bool cannotBeOpened(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno != ENOENT;
}

// With the prefix "settings.json.tmp-", the name "settings.json.tmp-aB3x9Z" matches; five or seven
// trailing characters, or a dash among the six, do not.
bool isTemporaryName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kAtomicTemporaryLetters || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

std::string freeBackupPath(const std::string& path) {
    std::string candidate = path + ".bak";
    for (int n = 2; pathExists(candidate); ++n)
        candidate = path + ".bak." + std::to_string(n);
    return candidate;
}

bool moveUnreadableAside(const std::string& path) {
    // A dangling link passes the first test but fails to open with ENOENT, so it stays where it is
    // and the result is true.
    if (!pathExists(path) || !cannotBeOpened(path))
        return true;
    return ::rename(path.c_str(), freeBackupPath(path).c_str()) == 0;
}

void removeInterruptedSaves(const std::string& path, std::chrono::seconds age) {
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    const std::string prefix = target.filename().string() + kAtomicTemporaryInfix;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name, prefix))
            continue;
        // With the default age, a file modified 59 seconds ago stays and one modified 60 seconds
        // ago goes; a modification time in the future also keeps the file.
        struct stat status;
        // Only our own regular files; a link is never followed.
        if (::fstatat(::dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || now - status.st_mtime < age.count())
            continue;
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}
