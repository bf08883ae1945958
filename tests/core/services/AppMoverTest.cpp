#include "services/AppMover.h"
#include "TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Folder names a shell would love to interpret.
const std::string kHostile = "it's \"here\" $(touch pwned) `touch pwned` ;|&<> * \\ $HOME\nend";

// Runs the line with /bin/sh in `workFolder`, after an optional preparation only an
// administrator could make.
class ShellAdmin : public AdminCommandRunner {
  public:
    explicit ShellAdmin(std::string workFolder) : workFolder_(std::move(workFolder)) {}
    Result runAsAdmin(const std::string& shellLine, const std::string& prompt) override {
        lines.push_back(shellLine);
        prompts.push_back(prompt);
        if (prepare)
            prepare();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(workFolder_.c_str()) != 0)
                ::_exit(126);
            ::execl("/bin/sh", "sh", "-c", shellLine.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return {true, ""};
        return {false, "the command failed"};
    }

    std::function<void()> prepare;
    std::vector<std::string> lines;
    std::vector<std::string> prompts;

  private:
    std::string workFolder_;
};

// A small release folder: bin/ventrix, bin/fanwarden, share/ventrix, a link inside.
void makeRelease(const std::string& folder) {
    fs::create_directories(folder + "/bin");
    fs::create_directories(folder + "/share/ventrix/simulator");
    writeText(folder + "/bin/ventrix", "program");
    writeText(folder + "/bin/fanwarden", "engine");
    writeText(folder + "/share/ventrix/simulator/mac.smc", "machine");
    fs::create_symlink("simulator/mac.smc", folder + "/share/ventrix/current.smc");
}

bool isRelease(const std::string& folder) {
    return readText(folder + "/bin/ventrix") == "program" &&
           readText(folder + "/bin/fanwarden") == "engine" &&
           fs::read_symlink(folder + "/share/ventrix/current.smc") == "simulator/mac.smc" &&
           readText(folder + "/share/ventrix/current.smc") == "machine";
}

// No file anywhere under the folder whose name a command substitution would have made.
bool nothingRan(const std::string& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename() == "pwned")
            return false;
    return true;
}

TEST(AppMover, OffersTheMoveOnlyForAReleaseFolderOutsideTheInstallFolders) {
    struct Case {
        std::string folder;
        bool isRelease, moved, suppressed, offered;
    };
    const Case cases[] = {
        {"/home/ann/Downloads/Ventrix", true, false, false, true},
        {"/tmp/x/../Ventrix/", true, false, false, true},
        {"/home/ann/Downloads/Ventrix", false, false, false, false}, // build tree, system prefix
        {"/home/ann/Downloads/Ventrix", true, true, false, false},
        {"/home/ann/Downloads/Ventrix", true, false, true, false},
        {"/opt/Ventrix", true, false, false, false},
        {"/opt/Ventrix/", true, false, false, false},
        {"/opt/tools/Ventrix", true, false, false, false},
        {"/home/ann/Applications/Ventrix", true, false, false, false},
        {"/home/ann/Applications/../Downloads/Ventrix", true, false, false, true},
        {"/home/ann/ApplicationsOld/Ventrix", true, false, false, true},
        {"/optional/Ventrix", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        AppMover::Facts facts{c.folder, c.isRelease, "/home/ann", c.moved, c.suppressed};
        EXPECT_EQ(AppMover::shouldOfferMove(facts), c.offered);
    }
}

TEST(AppMover, ReleaseFolderIsTheUnpackedLayoutButNotABuildTree) {
    TempFolder temp;
    const std::string release = temp.file("Ventrix");
    makeRelease(release);
    const std::string build = temp.file("build");
    makeRelease(build);
    writeText(build + "/CMakeCache.txt", "");
    const std::string bare = temp.file("bare");
    fs::create_directories(bare + "/bin");

    const auto facts =
        AppMover::Facts::gather(release + "/bin/ventrix", "/home/ann", {"--ventrix-moved"}, true);
    EXPECT_EQ(facts.folder, release);
    EXPECT_TRUE(facts.isReleaseFolder);
    EXPECT_TRUE(facts.launchedAfterMove);
    EXPECT_TRUE(facts.suppressed);
    EXPECT_FALSE(AppMover::Facts::gather(build + "/bin/ventrix", "/home/ann", {}, false).isReleaseFolder);
    EXPECT_FALSE(AppMover::Facts::gather(bare + "/bin/ventrix", "/home/ann", {}, false).isReleaseFolder);
}

TEST(AppMover, MovesAFolderWithHostileNamesWithTheUsersRights) {
    TempFolder temp;
    const std::string source = temp.file(kHostile + "/Ventrix");
    const std::string target = temp.file("opt " + kHostile + "/Ventrix");
    makeRelease(source);
    fs::create_directories(target + "/bin");
    writeText(target + "/stale", "old copy");
    ShellAdmin admin(temp.path());

    const AppMover::Result result = AppMover::performMove(source, target, admin);
    EXPECT_TRUE(result.moved) << result.error;
    EXPECT_TRUE(isRelease(target));
    EXPECT_FALSE(exists(target + "/stale"));
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(admin.lines.empty());
}

TEST(AppMover, AdministratorMovesExactlyThatFolderAndRunsNothingElse) {
    TempFolder temp;
    const std::string source = temp.file(kHostile + "/Ventrix");
    const std::string targetParent = temp.file("opt " + kHostile);
    const std::string target = targetParent + "/Ventrix";
    makeRelease(source);
    // The user cannot create the destination's folder; the administrator can.
    ShellAdmin admin(temp.path());
    admin.prepare = [&] { fs::create_directories(targetParent); };

    const AppMover::Result result = AppMover::performMove(source, target, admin);
    EXPECT_TRUE(result.moved) << result.error;
    ASSERT_EQ(admin.lines.size(), 1u);
    EXPECT_EQ(admin.prompts[0], "Ventrix needs permission to move itself to the Applications folder.");
    EXPECT_TRUE(isRelease(target));
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(exists(temp.file(kHostile)));
    EXPECT_TRUE(nothingRan(temp.path()));
}

TEST(AppMover, SourceStaysUnlessItsCopyIsComplete) {
    TempFolder temp;
    const std::string source = temp.file("Down loads/Ventrix");
    makeRelease(source);
    struct Case {
        std::string target;
        bool adminCalled;
    };
    const Case cases[] = {
        {temp.file("no such folder/Ventrix"), true}, // neither the user nor the administrator can copy
        {source, false},
        {source + "/../Ventrix/", false},
        {temp.file("Down loads"), false}, // the source lies inside the destination
        {source + "/share/Ventrix", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ShellAdmin admin(temp.path());
        const AppMover::Result result = AppMover::performMove(source, c.target, admin);
        EXPECT_FALSE(result.moved);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(admin.lines.size(), c.adminCalled ? 1u : 0u);
        EXPECT_TRUE(isRelease(source));
    }
}

class AnsweringPrompt : public MovePrompt {
  public:
    explicit AnsweringPrompt(Answer answer) : answer_(answer) {}
    Answer askToMove(const std::string& message, const std::string&, const std::string& moveButton,
                     const std::string& keepButton, const std::string& suppressionTitle) override {
        asked.push_back(message + " | " + moveButton + " | " + keepButton + " | " + suppressionTitle);
        return answer_;
    }
    void showFailure(const std::string& message, const std::string& informativeText) override {
        failures.push_back(message + ": " + informativeText);
    }
    std::vector<std::string> asked;
    std::vector<std::string> failures;

  private:
    Answer answer_;
};

TEST(AppMover, PromptSavesTheSuppressionWhicheverButtonAndRelaunchesAfterAMove) {
    struct Case {
        bool move, doNotAskAgain;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.move) + std::to_string(c.doNotAskAgain));
        TempFolder temp;
        const std::string source = temp.file("Downloads/Ventrix");
        makeRelease(source);
        fs::create_directories(temp.file("opt"));
        AnsweringPrompt prompt({c.move, c.doNotAskAgain});
        ShellAdmin admin(temp.path());
        bool suppressed = false;
        std::vector<std::string> relaunched;
        const AppMover::Facts facts{source, true, "/home/ann", false, false};
        const bool stop = AppMover::promptMoveToApplicationsIfNeeded(
            facts,
            {prompt, admin, [&] { suppressed = true; },
             [&](const std::string& program) { relaunched.push_back(program); }, temp.file("opt/Ventrix")});

        EXPECT_EQ(prompt.asked, std::vector<std::string>{"Move Ventrix to the Applications folder? | Move to "
                                                         "Applications | Do Not Move | Do not ask again"});
        EXPECT_EQ(suppressed, c.doNotAskAgain);
        EXPECT_EQ(stop, c.move);
        EXPECT_EQ(relaunched, c.move ? std::vector<std::string>{temp.file("opt/Ventrix/bin/ventrix")}
                                     : std::vector<std::string>{});
        EXPECT_EQ(isRelease(temp.file("opt/Ventrix")), c.move);
        EXPECT_EQ(isRelease(source), !c.move);
    }
}

TEST(AppMover, FailedMoveIsReportedAndLaunchGoesOn) {
    TempFolder temp;
    const std::string source = temp.file("Downloads/Ventrix");
    makeRelease(source);
    AnsweringPrompt prompt({true, false});
    ShellAdmin admin(temp.path());
    bool relaunched = false;
    const bool stop = AppMover::promptMoveToApplicationsIfNeeded(
        {source, true, "/home/ann", false, false},
        {prompt, admin, [] {}, [&](const std::string&) { relaunched = true; }, temp.file("missing/Ventrix")});
    EXPECT_FALSE(stop);
    EXPECT_FALSE(relaunched);
    EXPECT_EQ(prompt.failures, std::vector<std::string>{"Could not move Ventrix: the command failed"});
    EXPECT_TRUE(isRelease(source));
}

} // namespace
