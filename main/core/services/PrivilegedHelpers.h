#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The two small programs pkexec runs as root, one per privileged job, each named by a polkit
// action of its own with its own message: installing the engine and moving a release. Whoever
// starts them may be any program of the user's, so neither takes a file to trust from its caller:
// the install helper takes no argument at all and installs only the engine it was built with, the
// move helper one folder of the asking user's own that it checks itself. The places they write to
// are fixed when they are built. Standard library and POSIX only.
class PrivilegedHelpers {
  public:
    static constexpr const char* installEngineProgram = "ventrix-install-engine";
    static constexpr const char* moveReleaseProgram = "ventrix-move-release";

    // A helper installed with the application: <prefix>/libexec/ventrix/NAME beside <prefix>/bin.
    static std::string pathBeside(const std::string& executablePath, const std::string& program);
    // The other way: <prefix>/bin/fanwarden for a helper at <prefix>/libexec/ventrix/NAME, the engine
    // that ships with it; nothing for a helper anywhere else.
    static std::optional<std::string> engineBeside(const std::string& helperPath);

    // Exit statuses of the helpers.
    static constexpr int done = 0;
    static constexpr int failed = 1;
    static constexpr int badArguments = 2;

    // install-engine, with no arguments: the engine shipped beside the helper at `helperPath` (the
    // running program, from /proc/self/exe) becomes INSTALLED_DIR/fanwarden owned by 0:0 with mode
    // 4755, when copyEngine finds it trustworthy and it is the engine built with the helper, whose
    // SHA-256 is `engineDigest` (lowercase hexadecimal).
    static int installEngine(const std::vector<std::string>& arguments, const std::string& helperPath,
                             const std::string& installedDir, const std::string& engineDigest,
                             std::string& error);
    // move-release FOLDER: the unpacked release at the absolute path FOLDER moves to DESTINATION,
    // when it belongs to the user whose id pkexec gives in PKEXEC_UID (`pkexecUid`, null when unset).
    static int moveRelease(const std::vector<std::string>& arguments, const std::string& destination,
                           const char* pkexecUid, std::string& error);

    // The engine at the absolute path `enginePath`, opened for reading, when nobody but
    // `trustedOwner` can have put it there or changed it: a regular file (not a link) owned by
    // `trustedOwner`, in folders up to / owned by root or `trustedOwner`, none of them writable by
    // group or others. Otherwise -1, and `error` says in one line what is wrong. The helper
    // trusts root only; tests pass their own user.
    static int openTrustedEngine(const std::string& enginePath, uid_t trustedOwner, std::string& error);

    // Puts the engine at `engine` in place in one step, if openTrustedEngine trusts it with root as
    // the owner and, given `engineDigest`, its SHA-256 is that one: copied from the checked
    // descriptor, written beside its final name, owned by root, set-user-ID, and then renamed over
    // the old copy, so no half-written privileged file is ever visible.
    static bool copyEngine(const std::string& engine, const std::string& installedDir,
                           const std::optional<std::string>& engineDigest, std::string& error);
};
