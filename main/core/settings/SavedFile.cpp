/*
 * Saves one file and remembers whether the last attempt failed. Each save moves an unreadable old
 * file aside, writes the new text atomically and keeps the resulting errno value, where 0 means
 * saved. That stored value decides when a message goes to stderr and supplies the reason in the
 * failure texts, which can also merge several files into one sentence.
 */
#include "settings/SavedFile.h"

#include "support/AtomicFile.h"
#include "support/FileAside.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A failed write leaves the old file, which is still made private; a folder or a link found in
// its place is not ours to change.
void makePrivate(const std::string& path) {
    // O_NOFOLLOW refuses a link in the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    // Type check and mode change use the same descriptor, so both concern the same file even if
    // the path is replaced in between.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        ::fchmod(fd, 0600);
    ::close(fd);
}

// The reason errno gives, or 0 when the save went through.
int written(const std::string& path, const std::optional<std::string>& text) {
    // No text means the contents could not be encoded, so the old file is not touched.
    if (!text)
        return EILSEQ;
    // EIO stands in when a step failed without setting errno; returning 0 would count as a
    // successful save.
    if (!moveUnreadableAside(path) || !writeFileAtomically(path, *text, 0600))
        return errno != 0 ? errno : EIO;
    return 0;
}

} // namespace

SavedFile::SavedFile(std::string path, std::string contents)
    : path_(std::move(path)), contents_(std::move(contents)) {}

bool SavedFile::save(const std::optional<std::string>& text) {
    // Cleared so that an error left by earlier code is not reported as this save's reason.
    errno = 0;
    // Kept in a local because makePrivate and the printing below may change errno.
    const int error = written(path_, text);
    if (error != 0)
        makePrivate(path_);
    // Said when a run of failures starts and when it ends, not at every change.
    if (error != 0 && error_ == 0)
        std::fprintf(stderr,
                     "ventrix: cannot save %s in %s: %s; trying again at the next change and at quit\n",
                     contents_.c_str(), folder().c_str(), std::strerror(error));
    else if (error == 0 && error_ != 0)
        std::fprintf(stderr, "ventrix: %s saved in %s again\n", contents_.c_str(), folder().c_str());
    // Updated only after the messages, which compare the previous result with the new one.
    error_ = error;
    return error == 0;
}

std::optional<std::string> SavedFile::failure() const {
    if (!unsaved())
        return std::nullopt;
    return "Cannot save " + contents_ + " in " + folder() + ": " + std::strerror(error_);
}

std::string SavedFile::folder() const {
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    // A bare file name has no parent part, so it is shown as being in ".".
    return parent.empty() ? "." : parent.string();
}

std::optional<std::string> describeUnsaved(std::initializer_list<const SavedFile*> files) {
    std::vector<const SavedFile*> failed;
    for (const SavedFile* file : files)
        if (file->unsaved())
            failed.push_back(file);
    if (failed.empty())
        return std::nullopt;
    const SavedFile& first = *failed.front();
    bool alike = true;
    std::string contents;
    for (const SavedFile* file : failed) {
        // The reason is shared only if folder and error both match the first failed file's; a
        // single failure matches itself.
        alike = alike && file->folder() == first.folder() && file->error() == first.error();
        contents += (contents.empty() ? "" : " and ") + file->contents();
    }
    // Two files on a full disk give one sentence, "Cannot save settings and presets in ...", with
    // the reason once.
    if (alike)
        return "Cannot save " + contents + " in " + first.folder() + ": " + std::strerror(first.error());
    std::string text;
    // The list holds unsaved files only, so failure() has a value to dereference here.
    for (const SavedFile* file : failed)
        text += (text.empty() ? "" : ". ") + *file->failure();
    return text;
}
