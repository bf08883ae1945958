#include "services/ReleaseFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Closes the descriptor when it goes out of scope.
class Descriptor {
  public:
    // Takes over the descriptor; -1 stands for none, which is also what a failed open leaves here.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        // Without this test, assigning an object to itself would close the descriptor it is meant
        // to keep.
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then does nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Keeps empty parts, so "a//b" gives "a", "" and "b", and "a/" gives "a" and "". That lets
// isPlainRelative notice doubled and trailing slashes. Even an empty text gives one part, so
// lastPart can take the last one without a check.
std::vector<std::string> partsOf(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        parts.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Each listed name has to pass this before it is joined to a folder, or an entry such as "../x"
// would lead out of it.
bool isPlainRelative(const std::string& relative) {
    if (relative.empty() || relative.front() == '/')
        return false;
    const std::vector<std::string> parts = partsOf(relative);
    return std::none_of(parts.begin(), parts.end(),
                        [](const std::string& part) { return part.empty() || part == "." || part == ".."; });
}

// Tidies the text only and resolves no links: "/opt/./ventrix/" becomes "/opt/ventrix". A lone "/"
// is kept.
std::string standardised(const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// A folder opened once by its path. Every later step works from the descriptor, never the path
// again: the move runs as root on a folder its user owns, and a path that the user swaps for a
// link midway (the folder itself or one above it) would otherwise lead the copy to read, and the
// clean-up to delete, files of the link's choosing.
struct OpenedFolder {
    Descriptor parent;
    std::string name; // in `parent`; empty for /
    Descriptor self;

    OpenedFolder() = default;
    explicit OpenedFolder(const std::string& path) {
        const fs::path folder(standardised(path));
        const fs::path up = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
        parent = Descriptor(::open(up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        name = folder.has_filename() ? folder.filename().string() : "";
        self = name.empty()
                   ? Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
                   : Descriptor(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // The folder at the absolute `path`, each folder from / down opened without following a link,
    // as the source of a move is: a link on the way, to a folder of another user's, would make the
    // move root's copy of their files. `link` is the first link met, if the walk stopped at one.
    static OpenedFolder reachedWithoutLinks(const std::string& path, std::string& link) {
        OpenedFolder opened;
        const fs::path folder(standardised(path));
        if (!folder.is_absolute())
            return opened;
        opened.self = Descriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        fs::path walked = "/";
        for (const fs::path& part : folder.relative_path()) {
            if (opened.self.get() < 0)
                break;
            walked /= part;
            opened.parent = std::move(opened.self);
            opened.name = part.string();
            opened.self = Descriptor(::openat(opened.parent.get(), opened.name.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info {};
            if (opened.self.get() < 0 &&
                ::fstatat(opened.parent.get(), opened.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                link = walked.string();
        }
        return opened;
    }

    // Removes the folder when empty, and only when its name still stands for it.
    void removeIfEmpty() const {
        struct stat opened {}, named {};
        if (!name.empty() && ::fstat(self.get(), &opened) == 0 &&
            ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    }
};

// The folder that holds `relative` inside `folder`, opened one part at a time without following a
// link, so no file outside `folder` is ever reached; with `create`, missing folders are made.
Descriptor openParent(int folder, const std::string& relative, bool create) {
    Descriptor current(folder < 0 ? -1 : ::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    const std::vector<std::string> parts = partsOf(relative);
    for (std::size_t i = 0; i + 1 < parts.size() && current.get() >= 0; ++i) {
        if (create && ::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return Descriptor();
        current = Descriptor(
            ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

std::string lastPart(const std::string& relative) { return partsOf(relative).back(); }

bool isFileOrLink(int folder, const std::string& relative) {
    const Descriptor parent = openParent(folder, relative, false);
    struct stat info {};
    return parent.get() >= 0 &&
           ::fstatat(parent.get(), lastPart(relative).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

// The whole of a regular file opened without following a link; nothing for anything else.
std::optional<std::string> contentsOf(int folder, const std::string& relative) {
    const Descriptor parent = openParent(folder, relative, false);
    const Descriptor in(parent.get() < 0 ? -1
                                         : ::openat(parent.get(), lastPart(relative).c_str(),
                                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::vector<std::string>> listedIn(int folder) {
    const std::optional<std::string> mark = contentsOf(folder, ReleaseFolder::markPath);
    if (!mark)
        return std::nullopt;
    std::vector<std::string> files;
    // Lines as getline gives them: a last line needs no newline, and none follows the last newline.
    for (std::size_t start = 0; start < mark->size();) {
        const std::size_t end = std::min(mark->find('\n', start), mark->size());
        const std::string line = mark->substr(start, end - start);
        if (!isPlainRelative(line) || line == ReleaseFolder::markPath || !isFileOrLink(folder, line))
            return std::nullopt;
        files.push_back(line);
        start = end + 1;
    }
    const auto lists = [&](const char* file) { return std::find(files.begin(), files.end(), file) != files.end(); };
    if (!lists("bin/ventrix") || !lists("bin/fanwarden"))
        return std::nullopt;
    return files;
}

// The listed files and the mark, then each folder that held them once it is empty; not the
// folder itself.
void removeListedIn(int folder, const std::vector<std::string>& files) {
    std::vector<std::string> entries = files;
    entries.emplace_back(ReleaseFolder::markPath);
    std::set<std::string> folders;
    for (const std::string& relative : entries) {
        if (!isPlainRelative(relative))
            continue;
        if (const Descriptor parent = openParent(folder, relative, false); parent.get() >= 0)
            ::unlinkat(parent.get(), lastPart(relative).c_str(), 0);
        for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
            folders.insert(relative.substr(0, slash));
    }
    // Deepest first, so a folder is empty by the time it comes up, unless it holds something else.
    std::vector<std::string> ordered(folders.begin(), folders.end());
    std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& relative : ordered)
        if (const Descriptor parent = openParent(folder, relative, false); parent.get() >= 0)
            ::unlinkat(parent.get(), lastPart(relative).c_str(), AT_REMOVEDIR);
}

bool isWithin(const std::string& inner, const std::string& outer) {
    const std::string a = standardised(inner);
    const std::string b = standardised(outer);
    // The added slash keeps "/opt/ventrix-old" from counting as inside "/opt/ventrix". The root
    // already ends in one, and "//" would match nothing.
    return a == b || a.starts_with(b == "/" ? b : b + "/");
}

// True when every file or link under the folder is one of `files` or the mark.
bool holdsOnly(const std::string& folder, const std::vector<std::string>& files) {
    std::set<std::string> allowed(files.begin(), files.end());
    allowed.insert(ReleaseFolder::markPath);
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Real folders are passed over, even empty ones. A link to a folder must be listed like a
        // file, and is_directory alone would follow it.
        if (it->is_directory(error) && !it->is_symlink(error))
            continue;
        if (!allowed.contains(it->path().lexically_relative(folder).string()))
            return false;
    }
    // A folder that could not be read to the end counts as holding something foreign.
    return !error;
}

// Not errnos: a link of the release that leads out of it, and an entry of someone else's.
constexpr int kLinksOutside = -1;
constexpr int kNotOwned = -2;

std::string reason(int error) {
    if (error == kLinksOutside)
        return "it links outside the release";
    if (error == kNotOwned)
        return "it belongs to someone other than the user moving it";
    return std::strerror(error);
}

std::string ownerName(uid_t uid) {
    return uid == 0 ? "root" : "uid " + std::to_string(uid);
}

// Whether a link at `relative` that reads `link` stays inside the release. The copy is root's in a
// folder root runs programs from: a link out of it would hand that to a file the user may change.
bool staysInside(const std::string& relative, const std::string& link) {
    if (link.empty() || link.front() == '/')
        return false;
    const fs::path resolved = (fs::path(relative).parent_path() / link).lexically_normal();
    return !resolved.empty() && *resolved.begin() != ".." && resolved != ".";
}

// One file or link of the release, written in full and flushed to the disk, so a full disk shows
// here and not after the swap. Only `owner`'s: the very file read is looked at, so a hard link to
// another user's file, put in place at any time, is never copied.
bool copyEntry(int source, int target, const std::string& relative, uid_t owner, int& error) {
    const std::string name = lastPart(relative);
    const Descriptor from = openParent(source, relative, false);
    const Descriptor to = openParent(target, relative, true);
    struct stat info {};
    if (from.get() < 0 || to.get() < 0 ||
        ::fstatat(from.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        if (info.st_uid != owner) {
            error = kNotOwned;
            return false;
        }
        std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(from.get(), name.c_str(), link.data(), link.size());
        if (length < 0) {
            error = errno;
            return false;
        }
        link.resize(static_cast<std::size_t>(length));
        if (!staysInside(relative, link)) {
            error = kLinksOutside;
            return false;
        }
        if (::symlinkat(link.c_str(), to.get(), name.c_str()) != 0) {
            error = errno;
            return false;
        }
        return true;
    }
    // The mode of the file that is read, not of whatever had its name a moment before. Made by the
    // move helper, the copy is root's in a folder others run programs from: writable by its owner
    // alone, and never set-user-ID or set-group-ID, whatever the user's file was.
    // Opened for reading only once it is known to be a plain file: a FIFO put in its place since
    // the listing would hold root in the open for good.
    const Descriptor located(::openat(from.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (located.get() < 0 || ::fstat(located.get(), &info) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
        return false;
    }
    const Descriptor in(::open(("/proc/self/fd/" + std::to_string(located.get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        error = errno;
        return false;
    }
    if (info.st_uid != owner) {
        error = kNotOwned;
        return false;
    }
    const mode_t mode = info.st_mode & 0755;
    Descriptor out(::openat(to.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) {
        error = errno;
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0)
            break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out.get(), buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                error = errno;
                return false;
            }
            written += put;
        }
    }
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || ::close(out.release()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// A fresh, empty folder beside `target` whose name says what it is for.
std::optional<std::string> folderBeside(const std::string& target, const char* purpose, int& error) {
    // For "/opt/ventrix" and "new" the result looks like "/opt/.ventrix-new-" plus six characters.
    // Sharing the parent is what lets move swap folders by renaming. The parent itself must exist
    // already.
    const fs::path path(standardised(target));
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + "-" + purpose + "-XXXXXX")).string();
    // mkdtemp writes the final name into `pattern` and makes the folder for its owner alone; the
    // chmod opens it to other users for reading, as the staging folder later becomes the target.
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
        error = errno;
        return std::nullopt;
    }
    return pattern;
}

} // namespace

std::optional<std::vector<std::string>> ReleaseFolder::listedFiles(const std::string& folder) {
    const Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened.get() < 0 ? std::nullopt : listedIn(opened.get());
}

void ReleaseFolder::removeListed(const std::string& folder, const std::vector<std::string>& files) {
    const OpenedFolder opened(folder);
    if (opened.self.get() < 0)
        return;
    removeListedIn(opened.self.get(), files);
    opened.removeIfEmpty();
}

ReleaseFolder::MoveResult ReleaseFolder::move(const std::string& source, const std::string& target,
                                              uid_t owner) {
    std::string link;
    const OpenedFolder from = OpenedFolder::reachedWithoutLinks(source, link);
    if (!link.empty())
        return {false,
                standardised(source) + " is reached through the symbolic link " + link +
                    ", so it is not moved; a release moves from its own path only.",
                true};
    const auto files = from.self.get() < 0 ? std::nullopt : listedIn(from.self.get());
    if (!files)
        return {false, standardised(source) + " is not an unpacked Ventrix release.", true};
    struct stat opened {};
    if (::fstat(from.self.get(), &opened) != 0 || opened.st_uid != owner)
        return {false,
                standardised(source) + " belongs to " + ownerName(opened.st_uid) + ", not to " +
                    ownerName(owner) + " who asked to move it.",
                true};
    if (isWithin(source, target) || isWithin(target, source))
        return {false, "The destination " + standardised(target) + " and " + standardised(source) +
                           " are the same folder or lie inside each other.", true};
    std::optional<std::vector<std::string>> replaced;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        replaced = S_ISDIR(info.st_mode) ? listedFiles(target) : std::nullopt;
        if (!replaced || !holdsOnly(target, *replaced))
            return {false, standardised(target) + " holds files that are not part of a Ventrix release, so it is "
                           "left as it is.", true};
    }

    int error = 0;
    const auto staging = folderBeside(target, "new", error);
    if (!staging)
        return {false, "Cannot write beside " + standardised(target) + ": " + reason(error), false};
    const Descriptor to(::open(staging->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> entries = *files;
    entries.emplace_back(markPath);
    for (const std::string& relative : entries) {
        if (!copyEntry(from.self.get(), to.get(), relative, owner, error)) {
            removeListed(*staging, *files);
            return {false, "Cannot copy " + relative + " to " + standardised(target) + ": " + reason(error),
                    error == kNotOwned};
        }
    }

    std::optional<std::string> old;
    if (replaced) {
        old = folderBeside(target, "old", error);
        if (!old || ::rename(target.c_str(), old->c_str()) != 0) {
            error = old ? errno : error;
            if (old)
                ::rmdir(old->c_str());
            removeListed(*staging, *files);
            return {false, "Cannot replace " + standardised(target) + ": " + reason(error), false};
        }
    }
    if (::rename(staging->c_str(), target.c_str()) != 0) {
        error = errno;
        if (old)
            ::rename(old->c_str(), target.c_str());
        removeListed(*staging, *files);
        return {false, "Cannot replace " + standardised(target) + ": " + reason(error), false};
    }
    if (old)
        removeListed(*old, *replaced);
    removeListedIn(from.self.get(), *files);
    from.removeIfEmpty();
    return {true, "", false};
}
