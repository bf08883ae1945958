/*
 * Moves an unpacked release by copying its listed files to a staging folder beside the target,
 * renaming that folder into place and only then deleting the source's files. The list from the
 * mark file drives both the copying and the deleting, so move reads and checks it before it writes
 * anything. File access inside a folder goes through openParent, which walks down by descriptors
 * instead of handing the whole path to the system. Until the final rename a failure removes the
 * staging folder's files and, where needed, puts the old release back.
 */
#include "services/ReleaseFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

// The folder that holds `relative` inside `folder`, opened one part at a time without following a
// link, so no file outside `folder` is ever reached; with `create`, missing folders are made.
Descriptor openParent(const std::string& folder, const std::string& relative, bool create) {
    Descriptor current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::vector<std::string> parts = partsOf(relative);
    // Stops before the last part, which is the file's own name: for "share/ventrix/release-files"
    // it opens share and then ventrix.
    for (std::size_t i = 0; i + 1 < parts.size() && current.get() >= 0; ++i) {
        // EEXIST is fine, as an earlier entry may have made the folder; if the name belongs to a
        // file or a link, the open below fails.
        if (create && ::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return Descriptor();
        // The new folder is opened relative to the old one before the assignment closes the old
        // descriptor.
        current = Descriptor(
            ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

std::string lastPart(const std::string& relative) { return partsOf(relative).back(); }

// Does not follow a link in the last part either, so a dangling link still counts as present.
bool isFileOrLink(const std::string& folder, const std::string& relative) {
    const Descriptor parent = openParent(folder, relative, false);
    struct stat info {};
    return parent.get() >= 0 &&
           ::fstatat(parent.get(), lastPart(relative).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

// Tidies the text only and resolves no links: "/opt/./ventrix/" becomes "/opt/ventrix". A lone "/"
// is kept.
std::string standardised(const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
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

std::string reason(int error) { return std::strerror(error); }

// One file or link of the release, written in full and flushed to the disk, so a full disk shows
// here and not after the swap.
bool copyEntry(const std::string& source, const std::string& target, const std::string& relative, int& error) {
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
        // A link is copied as a link with its text unchanged. The one extra byte leaves room
        // beyond the size lstat would report, and readlinkat adds no closing zero, hence the cut
        // to `length`.
        std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(from.get(), name.c_str(), link.data(), link.size());
        if (length < 0 || ::symlinkat(link.substr(0, static_cast<std::size_t>(length)).c_str(), to.get(),
                                      name.c_str()) != 0) {
            error = errno;
            return false;
        }
        return true;
    }
    const Descriptor in(::openat(from.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Keeps just the permission bits, so a set-user-ID bit on a source file is not carried over.
    const mode_t mode = info.st_mode & 0777;
    // O_EXCL demands a name not yet taken, so an entry listed twice fails here with EEXIST and
    // ends the move.
    Descriptor out(::openat(to.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (in.get() < 0 || out.get() < 0) {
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
    // fchmod sets the mode again because the umask may have cut it at creation. The descriptor is
    // released so that the result of close can be checked without the destructor closing it a
    // second time.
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
    const Descriptor parent = openParent(folder, markPath, false);
    struct stat info {};
    if (parent.get() < 0 || ::fstatat(parent.get(), lastPart(markPath).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    std::ifstream in(folder + "/" + markPath);
    std::vector<std::string> files;
    for (std::string line; std::getline(in, line);) {
        // One bad line voids the whole list, a blank line or a missing file included, so a damaged
        // release is neither moved nor replaced in part.
        if (!isPlainRelative(line) || line == markPath || !isFileOrLink(folder, line))
            return std::nullopt;
        files.push_back(line);
    }
    const auto lists = [&](const char* file) { return std::find(files.begin(), files.end(), file) != files.end(); };
    if (in.bad() || !lists("bin/ventrix") || !lists("bin/fanwarden"))
        return std::nullopt;
    return files;
}

// Tries everything and reports nothing, so it also suits a half-filled staging folder where many
// of the entries do not exist yet.
void ReleaseFolder::removeListed(const std::string& folder, const std::vector<std::string>& files) {
    std::vector<std::string> entries = files;
    entries.emplace_back(markPath);
    std::set<std::string> folders;
    for (const std::string& relative : entries) {
        if (!isPlainRelative(relative))
            continue;
        if (const Descriptor parent = openParent(folder, relative, false); parent.get() >= 0)
            ::unlinkat(parent.get(), lastPart(relative).c_str(), 0);
        // Collects every folder above the entry: "share/ventrix/release-files" adds "share" and
        // "share/ventrix". The set drops repeats.
        for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
            folders.insert(relative.substr(0, slash));
    }
    // Deepest first, so a folder is empty by the time it comes up, unless it holds something else.
    std::vector<std::string> ordered(folders.begin(), folders.end());
    // More slashes means deeper, so "share/ventrix" comes before "share".
    std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& relative : ordered)
        if (const Descriptor parent = openParent(folder, relative, false); parent.get() >= 0)
            ::unlinkat(parent.get(), lastPart(relative).c_str(), AT_REMOVEDIR);
    ::rmdir(folder.c_str());
}

ReleaseFolder::MoveResult ReleaseFolder::move(const std::string& source, const std::string& target) {
    const auto files = listedFiles(source);
    if (!files)
        return {false, standardised(source) + " is not an unpacked Ventrix release.", true};
    // Checked both ways, since copying into the source, or replacing a folder that holds it, would
    // mix the files being read with those being written or deleted.
    if (isWithin(source, target) || isWithin(target, source))
        return {false, "The destination " + standardised(target) + " and " + standardised(source) +
                           " are the same folder or lie inside each other.", true};
    std::optional<std::vector<std::string>> replaced;
    struct stat info {};
    // No entry at all means a first installation and leaves `replaced` empty. A link at the target
    // is refused, even one to a release folder.
    if (::lstat(target.c_str(), &info) == 0) {
        replaced = S_ISDIR(info.st_mode) ? listedFiles(target) : std::nullopt;
        // The target is renamed aside as a whole, so a foreign file in it would vanish from its
        // place.
        if (!replaced || !holdsOnly(target, *replaced))
            return {false, standardised(target) + " holds files that are not part of a Ventrix release, so it is "
                           "left as it is.", true};
    }

    int error = 0;
    const auto staging = folderBeside(target, "new", error);
    if (!staging)
        return {false, "Cannot write beside " + standardised(target) + ": " + reason(error), false};
    // The mark is not in its own list, so it is added here; without it the copy would not be
    // recognised as a release.
    std::vector<std::string> entries = *files;
    entries.emplace_back(markPath);
    for (const std::string& relative : entries) {
        if (!copyEntry(source, *staging, relative, error)) {
            removeListed(*staging, *files);
            return {false, "Cannot copy " + relative + " to " + standardised(target) + ": " + reason(error), false};
        }
    }

    std::optional<std::string> old;
    if (replaced) {
        // The old release is renamed onto this empty folder, which rename allows for folders, and
        // stays whole there until the new one is in place.
        old = folderBeside(target, "old", error);
        if (!old || ::rename(target.c_str(), old->c_str()) != 0) {
            // folderBeside has already set `error` when it failed; otherwise errno comes from the
            // rename and is saved before rmdir can change it.
            error = old ? errno : error;
            if (old)
                ::rmdir(old->c_str());
            removeListed(*staging, *files);
            return {false, "Cannot replace " + standardised(target) + ": " + reason(error), false};
        }
    }
    if (::rename(staging->c_str(), target.c_str()) != 0) {
        // Saved first, because putting the old release back may overwrite errno.
        error = errno;
        if (old)
            ::rename(old->c_str(), target.c_str());
        removeListed(*staging, *files);
        return {false, "Cannot replace " + standardised(target) + ": " + reason(error), false};
    }
    // From here on the move has succeeded. Leftovers that cannot be deleted do not change the
    // result.
    if (old)
        removeListed(*old, *replaced);
    removeListed(source, *files);
    return {true, "", false};
}
