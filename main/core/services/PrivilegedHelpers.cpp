#include "services/PrivilegedHelpers.h"

#include "services/ReleaseFolder.h"
#include "support/Sha256.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kEngineName = "fanwarden";

// Returns false in every case, so a caller can record the reason and give up in one expression.
bool fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
}

std::string ownerName(uid_t uid) {
    return uid == 0 ? "root" : "uid " + std::to_string(uid);
}

bool writableByOthers(const struct stat& info) {
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// One folder above the engine: whoever may write to it may swap the engine for another file.
bool isTrustedFolder(const std::string& folder, uid_t trustedOwner, std::string& error) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return fail(error, "Cannot look at " + folder);
    if (S_ISLNK(info.st_mode))
        error = folder + " is a symbolic link, not a folder";
    else if (!S_ISDIR(info.st_mode))
        error = folder + " is not a folder";
    else if (info.st_uid != 0 && info.st_uid != trustedOwner)
        error = folder + " is owned by uid " + std::to_string(info.st_uid) + ", not " +
                (trustedOwner == 0 ? "root" : "root or " + ownerName(trustedOwner));
    else if (writableByOthers(info))
        error = folder + " is writable by its group or others";
    else
        return true;
    return false;
}

// The whole engine behind a descriptor openTrustedEngine handed out: what is checked against the
// digest is then exactly what gets written.
bool readAll(int in, const std::string& engine, std::string& bytes, std::string& error) {
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR)
            return fail(error, "Cannot read " + engine);
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// The copy itself, written beside its final name and renamed into place.
bool install(const std::string& bytes, const std::string& installedDir, std::string& error) {
    std::error_code made;
    fs::create_directories(installedDir, made);
    std::string temporary = installedDir + "/." + kEngineName + "-XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return fail(error, "Cannot write in " + installedDir);
    bool ok = true;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t put = ::write(out, bytes.data() + written, bytes.size() - written);
        if (put < 0)
            ok = errno == EINTR || fail(error, "Cannot write in " + installedDir);
        else
            written += static_cast<std::size_t>(put);
    }
    // Ownership first: changing it clears the set-user-ID bit.
    if (ok && (::fchown(out, 0, 0) != 0 || ::fchmod(out, 04755) != 0 || ::fsync(out) != 0))
        ok = fail(error, "Cannot make " + temporary + " the privileged engine");
    if (::close(out) != 0 && ok)
        ok = fail(error, "Cannot write in " + installedDir);
    const std::string installed = installedDir + "/" + kEngineName;
    if (ok && ::rename(temporary.c_str(), installed.c_str()) != 0)
        ok = fail(error, "Cannot replace " + installed);
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

// Parses PKEXEC_UID as pkexec sets it: a decimal user id and nothing else.
std::optional<uid_t> userIdOf(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    const std::string_view digits(text);
    unsigned long value = 0;
    const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || problem != std::errc() || end != digits.data() + digits.size() ||
        value >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
        return std::nullopt;
    return static_cast<uid_t>(value);
}

} // namespace

// Works on the text of the path alone: /usr/bin/ventrix loses its name and then bin, which gives
// /usr/libexec/ventrix/NAME.
std::string PrivilegedHelpers::pathBeside(const std::string& executablePath, const std::string& program) {
    return (fs::path(executablePath).parent_path().parent_path() / "libexec" / "ventrix" / program).string();
}

std::optional<std::string> PrivilegedHelpers::engineBeside(const std::string& helperPath) {
    const fs::path helper(helperPath);
    const fs::path folder = helper.parent_path();
    if (!helper.is_absolute() || folder.filename() != "ventrix" ||
        folder.parent_path().filename() != "libexec")
        return std::nullopt;
    return (folder.parent_path().parent_path() / "bin" / kEngineName).string();
}

int PrivilegedHelpers::openTrustedEngine(const std::string& enginePath, uid_t trustedOwner,
                                         std::string& error) {
    const fs::path engine(enginePath);
    if (!engine.is_absolute() || engine.lexically_normal() != engine || !engine.has_filename()) {
        error = enginePath + " is not a plain absolute path to the engine";
        return -1;
    }
    // The descriptor first, since it is what gets copied: O_NOFOLLOW refuses a link, O_NONBLOCK
    // keeps a FIFO from holding the open, and fstat looks at the very file that will be read.
    const int fd = ::open(enginePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            error = enginePath + " is a symbolic link, not the engine";
        else
            fail(error, "Cannot open " + enginePath);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail(error, "Cannot look at " + enginePath);
    else if (!S_ISREG(info.st_mode))
        error = enginePath + " is not a regular file";
    else if (info.st_uid != trustedOwner)
        error = enginePath + " is owned by uid " + std::to_string(info.st_uid) + ", not " +
                ownerName(trustedOwner);
    else if (writableByOthers(info))
        error = enginePath + " is writable by its group or others";
    else {
        // Then every folder from / down, each looked at itself (lstat). A link among them is refused,
        // not resolved: then the folders checked are exactly those open() just walked, with no second
        // chain (a link's target) to trust as well. The paths given here (/proc/self/exe, the
        // application's canonical engine path) hold no links, so nothing usual is lost. As each folder
        // can be changed by root (or the trusted owner) alone, no one else could have swapped an entry
        // between that walk and these checks.
        std::string folder = "/";
        bool trusted = isTrustedFolder(folder, trustedOwner, error);
        for (const fs::path& part : engine.parent_path().relative_path()) {
            if (!trusted)
                break;
            folder = (fs::path(folder) / part).string();
            trusted = isTrustedFolder(folder, trustedOwner, error);
        }
        if (trusted)
            return fd;
    }
    ::close(fd);
    return -1;
}

bool PrivilegedHelpers::copyEngine(const std::string& engine, const std::string& installedDir,
                                   const std::optional<std::string>& engineDigest, std::string& error) {
    const int in = openTrustedEngine(engine, 0, error);
    if (in < 0)
        return false;
    std::string bytes;
    const bool read = readAll(in, engine, bytes, error);
    ::close(in);
    if (!read)
        return false;
    if (engineDigest) {
        if (const std::string digest = sha256Hex(bytes); digest != *engineDigest) {
            error = engine + " is not the engine built with this helper (SHA-256 " + digest + ", expected " +
                    *engineDigest + ")";
            return false;
        }
    }
    return install(bytes, installedDir, error);
}

int PrivilegedHelpers::installEngine(const std::vector<std::string>& arguments, const std::string& helperPath,
                                     const std::string& installedDir, const std::string& engineDigest,
                                     std::string& error) {
    // Any program of the user's can start this helper with polkit's familiar prompt, so it takes
    // no file from its caller: only the engine that ships beside it, in its own prefix.
    if (!arguments.empty()) {
        error = "usage: " + std::string(installEngineProgram) +
                " (no arguments: it installs the engine that ships beside it)";
        return badArguments;
    }
    const std::optional<std::string> engine = engineBeside(helperPath);
    if (!engine) {
        error = helperPath.empty()
                    ? "Cannot tell where this helper is installed"
                    : helperPath + " is not in a libexec/ventrix folder, so no engine ships beside it";
        return failed;
    }
    return copyEngine(*engine, installedDir, engineDigest, error) ? done : failed;
}

int PrivilegedHelpers::moveRelease(const std::vector<std::string>& arguments, const std::string& destination,
                                   const char* pkexecUid, std::string& error) {
    if (arguments.size() != 1 || !fs::path(arguments[0]).is_absolute()) {
        error = "usage: " + std::string(moveReleaseProgram) + " /absolute/path/to/unpacked/Ventrix";
        return badArguments;
    }
    // Root's copy is made only of the asking user's own files, so pkexec has to say who that is.
    const std::optional<uid_t> user = userIdOf(pkexecUid);
    if (!user) {
        error = std::string(moveReleaseProgram) +
                " moves a release for the user pkexec names in PKEXEC_UID, " +
                (pkexecUid == nullptr ? "which is not set"
                                      : "which is not a user id: \"" + std::string(pkexecUid) + "\"") +
                "; nothing was moved";
        return badArguments;
    }
    const ReleaseFolder::MoveResult result = ReleaseFolder::move(arguments[0], destination, *user);
    error = result.error;
    if (result.refused)
        return badArguments;
    return result.moved ? done : failed;
}
