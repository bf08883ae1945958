/*
 * Drives two privileged operations, installing the engine and moving a release, first as plain
 * function calls and then as built executables started through the shell. The refusal tests build
 * a temporary tree, record the set of paths in it, make the calls and compare the set again, so a
 * helper that adds or removes a file before rejecting its arguments fails. The success tests look
 * at what is left on disk. The policy test reads the built policy file and holds it against the
 * program names and prompts the code uses, so that neither can change alone.
 */
#include "services/PrivilegedHelpers.h"

#include "ReleaseFixture.h"
#include "services/AppMover.h"
#include "services/EngineInstaller.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(PrivilegedHelpers, RefuseArgumentsTheyAreNotForAndTouchNothing) {
    TempFolder temp;
    const std::string engine = temp.file("bin/fanwarden");
    fs::create_directories(temp.file("bin"));
    writeText(engine, "engine");
    writeText(temp.file("bin/other"), "not the engine");
    fs::create_symlink(temp.file("bin/other"), temp.file("fanwarden"));
    fs::create_directories(temp.file("dir/fanwarden"));
    makeLocalPrefix(temp.file("home/.local"));
    makeRelease(temp.file("Ventrix"));
    const std::string installedDir = temp.file("installed");
    const std::string destination = temp.file("opt/Ventrix");
    // Taken after the whole setup, so a difference at the end can only come from the helper calls.
    const std::set<std::string> before = filesUnder(temp.path());

    // In order: no argument, one too many, a relative path, an existing file with another name, a
    // link named fanwarden that leads to that other file, a folder named fanwarden, and a path
    // that does not exist. A correct last name is therefore not enough on its own.
    const std::vector<std::vector<std::string>> badEngines = {
        {}, {engine, engine}, {"bin/fanwarden"}, {temp.file("bin/other")}, {temp.file("fanwarden")},
        {temp.file("dir/fanwarden")}, {temp.file("missing/fanwarden")}};
    for (const auto& arguments : badEngines) {
        SCOPED_TRACE(arguments.empty() ? "none" : arguments[0]);
        std::string error;
        EXPECT_EQ(PrivilegedHelpers::installEngine(arguments, installedDir, error), PrivilegedHelpers::badArguments);
        EXPECT_FALSE(error.empty());
    }
    // In order: no argument, one too many, a relative path, a prefix shared with other programs, a
    // folder that merely contains that prefix, and a path ending in a parent step.
    const std::vector<std::vector<std::string>> badMoves = {
        {}, {temp.file("Ventrix"), temp.file("Ventrix")}, {"Ventrix"}, {temp.file("home/.local")},
        {temp.file("home")}, {destination + "/.."}};
    for (const auto& arguments : badMoves) {
        SCOPED_TRACE(arguments.empty() ? "none" : arguments[0]);
        std::string error;
        EXPECT_EQ(PrivilegedHelpers::moveRelease(arguments, destination, error), PrivilegedHelpers::badArguments);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(filesUnder(temp.path()), before);
}

TEST(PrivilegedHelpers, InstallEngineLeavesARootSetUserIDCopyAndNothingElse) {
    // Giving a file to root with the set-user-ID bit takes root rights, so an ordinary run skips
    // this test instead of failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TempFolder temp;
    const std::string engine = temp.file("bin/fanwarden");
    fs::create_directories(temp.file("bin"));
    writeText(engine, "new engine");
    const std::string installedDir = temp.file("libexec/ventrix");
    fs::create_directories(installedDir);
    // An engine is already in place, so the test covers replacing one and not just a first
    // install.
    writeText(installedDir + "/fanwarden", "older engine");

    std::string error;
    ASSERT_EQ(PrivilegedHelpers::installEngine({engine}, installedDir, error), PrivilegedHelpers::done) << error;
    // lstat does not follow links: a link left in place of the copy would show its own mode here
    // and fail the checks below.
    struct stat installed {};
    ASSERT_EQ(::lstat((installedDir + "/fanwarden").c_str(), &installed), 0);
    EXPECT_EQ(installed.st_uid, 0u);
    EXPECT_EQ(installed.st_gid, 0u);
    // The mask 07777 drops the file type and keeps the special and permission bits. 04755 is
    // set-user-ID (04000) plus rwxr-xr-x (0755).
    EXPECT_EQ(installed.st_mode & 07777, 04755u);
    EXPECT_EQ(readText(installedDir + "/fanwarden"), "new engine");
    // Comparing the whole set also catches a temporary or backup file left beside the engine.
    EXPECT_EQ(filesUnder(installedDir), std::set<std::string>{"fanwarden"});
}

TEST(PrivilegedHelpers, MoveReleaseMovesAnUnpackedRelease) {
    TempFolder temp;
    // The space in the folder name shows that the path is handled as one piece.
    makeRelease(temp.file("Down loads/Ventrix"));
    fs::create_directories(temp.file("opt"));
    std::string error;
    EXPECT_EQ(PrivilegedHelpers::moveRelease({temp.file("Down loads/Ventrix")}, temp.file("opt/Ventrix"), error),
              PrivilegedHelpers::done)
        << error;
    EXPECT_TRUE(isRelease(temp.file("opt/Ventrix")));
    EXPECT_FALSE(exists(temp.file("Down loads/Ventrix")));
}

// The built programs, run as pkexec would run them: they refuse what they are not for.
TEST(PrivilegedHelpers, TheBuiltProgramsRefuseWhatTheyAreNotFor) {
    TempFolder temp;
    makeLocalPrefix(temp.file(".local"));
    const std::set<std::string> before = filesUnder(temp.path());
    // The two literals are joined at compile time, so the macro has to expand to a string literal.
    const std::string helpers = VENTRIX_BUILD_DIR "/libexec/ventrix/";
    const std::string commands[] = {
        helpers + "ventrix-move-release '" + temp.file(".local") + "'",
        helpers + "ventrix-move-release",
        helpers + "ventrix-install-engine '" + temp.file(".local/bin/ventrix") + "'",
        helpers + "ventrix-install-engine /bin/sh",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // std::system returns a wait status, not the exit code, so it has to be tested with
        // WIFEXITED before WEXITSTATUS means anything.
        const int status = std::system((command + " 2>/dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), PrivilegedHelpers::badArguments);
    }
    EXPECT_EQ(filesUnder(temp.path()), before);
}

// polkit shows the message of the action naming the program pkexec runs: each helper has its own,
// carrying the prompt the application hands the runner, and no other program is named.
TEST(PrivilegedHelpers, PolicyGivesEachHelperAnActionWithItsOwnPrompt) {
    const std::string policy = readText(VENTRIX_BUILD_DIR "/resources/com.halvane.Ventrix.policy");
    // The groups capture the action id, its message and the program path. [\s\S] is used because a
    // dot does not match a line break, and the lazy *? takes the nearest following match.
    const std::regex action(R"re(<action id="([^"]+)">[\s\S]*?<message>([^<]*)</message>[\s\S]*?)re"
                            R"re(key="org.freedesktop.policykit.exec.path">([^<]*)</annotate>\s*</action>)re");
    std::map<std::string, std::string> messageByProgram;
    std::set<std::string> ids;
    for (std::sregex_iterator it(policy.begin(), policy.end(), action), end; it != end; ++it) {
        ids.insert((*it)[1]);
        // Keyed by file name alone, because the folder depends on the build configuration; the
        // path itself is checked just for being absolute.
        messageByProgram[fs::path((*it)[3].str()).filename().string()] = (*it)[2];
        EXPECT_TRUE(fs::path((*it)[3].str()).is_absolute());
    }
    EXPECT_EQ(ids, (std::set<std::string>{"com.halvane.Ventrix.install-engine", "com.halvane.Ventrix.move-release"}));
    EXPECT_EQ(messageByProgram, (std::map<std::string, std::string>{
                                    {PrivilegedHelpers::installEngineProgram, EngineInstaller::passwordPrompt},
                                    {PrivilegedHelpers::moveReleaseProgram, AppMover::adminPrompt}}));
}

} // namespace
