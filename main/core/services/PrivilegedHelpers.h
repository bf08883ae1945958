#pragma once

#include <string>
#include <vector>

// The two small programs pkexec runs as root, one per privileged job, each named by a polkit
// action of its own with its own message: installing the engine and moving a release. Each takes
// its paths as arguments and checks them before it touches anything; the places they write to are
// fixed when they are built. Standard library and POSIX only.
class PrivilegedHelpers {
  public:
    static constexpr const char* installEngineProgram = "ventrix-install-engine";
    static constexpr const char* moveReleaseProgram = "ventrix-move-release";

    // A helper installed with the application: <prefix>/libexec/ventrix/NAME beside <prefix>/bin.
    static std::string pathBeside(const std::string& executablePath, const std::string& program);

    // Exit statuses of the helpers.
    static constexpr int done = 0;
    static constexpr int failed = 1;
    static constexpr int badArguments = 2;

    // install-engine ENGINE: ENGINE, an absolute path to a plain file named fanwarden, becomes
    // INSTALLED_DIR/fanwarden owned by 0:0 with mode 4755.
    static int installEngine(const std::vector<std::string>& arguments, const std::string& installedDir,
                             std::string& error);
    // move-release FOLDER: the unpacked release at the absolute path FOLDER moves to DESTINATION.
    static int moveRelease(const std::vector<std::string>& arguments, const std::string& destination,
                           std::string& error);

    // Puts the engine in place in one step: written beside its final name, owned by root,
    // set-user-ID, and then renamed over the old copy, so no half-written privileged file is ever
    // visible.
    static bool copyEngine(const std::string& packageCopy, const std::string& installedDir, std::string& error);
};
