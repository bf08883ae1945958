/*
 * Works out where an installed helper lies and holds the checks and steps of the two root jobs.
 * installEngine and moveRelease test their argument first and turn every outcome into an exit
 * status, with the reason in `error`. Installing goes on to copyEngine, which fills a temporary
 * file and renames it over the old engine; moving is handed to ReleaseFolder::move, which does its
 * own checks of the folders.
 */
#include "services/PrivilegedHelpers.h"

#include "services/ReleaseFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

} // namespace

// Works on the text of the path alone: /usr/bin/ventrix loses its name and then bin, which gives
// /usr/libexec/ventrix/NAME.
std::string PrivilegedHelpers::pathBeside(const std::string& executablePath, const std::string& program) {
    return (fs::path(executablePath).parent_path().parent_path() / "libexec" / "ventrix" / program).string();
}

bool PrivilegedHelpers::copyEngine(const std::string& packageCopy, const std::string& installedDir,
                                   std::string& error) {
    std::error_code made;
    // The result is not looked at, since a folder that could not be made shows up when the
    // temporary file is created in it.
    fs::create_directories(installedDir, made);
    const int in = ::open(packageCopy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(error, "Cannot read " + packageCopy);
    // Staying in the same folder keeps the later rename on one file system, where it replaces the
    // old engine in a single step.
    std::string temporary = installedDir + "/." + kEngineName + "-XXXXXX";
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return fail(error, "Cannot write in " + installedDir);
    }
    bool ok = true;
    char buffer[1 << 16];
    // After EINTR `ok` stays true, so `continue` simply reads again; a real error clears it and
    // ends the loop.
    for (ssize_t got; ok && (got = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            ok = errno == EINTR || fail(error, "Cannot read " + packageCopy);
            continue;
        }
        // A write may take fewer bytes than asked, so the rest is offered again from `written` on.
        for (ssize_t written = 0; ok && written < got;) {
            const ssize_t put = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0)
                ok = errno == EINTR || fail(error, "Cannot write in " + installedDir);
            else
                written += put;
        }
    }
    ::close(in);
    // Ownership first: changing it clears the set-user-ID bit.
    if (ok && (::fchown(out, 0, 0) != 0 || ::fchmod(out, 04755) != 0 || ::fsync(out) != 0))
        ok = fail(error, "Cannot make " + temporary + " the privileged engine");
    // The close comes first in the condition so that it happens even after a failure, while an
    // earlier error keeps its message.
    if (::close(out) != 0 && ok)
        ok = fail(error, "Cannot write in " + installedDir);
    const std::string installed = installedDir + "/" + kEngineName;
    if (ok && ::rename(temporary.c_str(), installed.c_str()) != 0)
        ok = fail(error, "Cannot replace " + installed);
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

int PrivilegedHelpers::installEngine(const std::vector<std::string>& arguments, const std::string& installedDir,
                                     std::string& error) {
    struct stat info {};
    if (arguments.size() != 1 || !fs::path(arguments[0]).is_absolute() ||
        fs::path(arguments[0]).filename() != kEngineName) {
        error = "usage: " + std::string(installEngineProgram) + " /absolute/path/to/fanwarden";
        return badArguments;
    }
    // lstat looks at the entry itself, so a link named fanwarden is turned down even when it leads
    // to a plain file.
    if (::lstat(arguments[0].c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = arguments[0] + " is not a plain file";
        return badArguments;
    }
    return copyEngine(arguments[0], installedDir, error) ? done : failed;
}

int PrivilegedHelpers::moveRelease(const std::vector<std::string>& arguments, const std::string& destination,
                                   std::string& error) {
    if (arguments.size() != 1 || !fs::path(arguments[0]).is_absolute()) {
        error = "usage: " + std::string(moveReleaseProgram) + " /absolute/path/to/unpacked/Ventrix";
        return badArguments;
    }
    const ReleaseFolder::MoveResult result = ReleaseFolder::move(arguments[0], destination);
    error = result.error;
    // A refusal counts as bad arguments, because running again with the same folders and rights
    // would not help.
    if (result.refused)
        return badArguments;
    return result.moved ? done : failed;
}
