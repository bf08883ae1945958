/*
 * Checks when a release folder is offered a move to the install folder, how the move is carried
 * out, and what the launch does afterwards. The decision works on gathered facts; the move first
 * uses the user's own rights and turns to an administrator only when those do not suffice; the
 * prompt ties both together and reports through callbacks. The administrator and the prompt are
 * replaced by recording doubles, while the copying happens for real in temporary folders. A thread
 * through the tests is that the source survives unless the move succeeded.
 */
#include "services/AppMover.h"

#include "ReleaseFixture.h"
#include "services/PrivilegedHelpers.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Folder names a shell would love to interpret.
const std::string kHostile = "it's \"here\" $(touch pwned) `touch pwned` ;|&<> * \\ $HOME\nend";

// Stands in for pkexec: runs the move helper's own code, with its destination pointed at the test's,
// for the test's user as PKEXEC_UID names them, after an optional preparation only an
// administrator could make. Answers at once, or when told.
class HelperAdmin : public AdminCommandRunner {
  public:
    // The destination is fixed here because a job carries only the source folder.
    explicit HelperAdmin(std::string destination) : destination_(std::move(destination)) {}
    void runAsAdmin(const Job& job, std::function<void(Result)> done) override {
        // Recorded before anything runs, so a request that later fails or waits is counted too.
        jobs.push_back(job);
        // The job and the callback are held by value, as the closure may run after this call has
        // returned. This object is held only by pointer and must outlive whatever is pending.
        auto run = [this, job, done = std::move(done)] {
            if (prepare)
                prepare();
            std::string error;
            // The program name is checked first: a job for any other program fails without
            // touching a file and leaves the error text empty.
            const bool ok = fs::path(job.program).filename() == PrivilegedHelpers::moveReleaseProgram &&
                            PrivilegedHelpers::moveRelease(job.arguments, destination_,
                                                           std::to_string(::geteuid()).c_str(),
                                                           error) == PrivilegedHelpers::done;
            done({ok, ok ? "" : "the helper failed: " + error});
        };
        if (answerLater)
            pending.push_back(std::move(run));
        else
            run();
    }

    // Runs when the job is carried out, not when it is requested, so what it creates is still
    // absent while the mover tries with the user's own rights.
    std::function<void()> prepare;
    bool answerLater = false;
    // Filled only when answers come later; the test plays the administrator by calling an entry.
    std::vector<std::function<void()>> pending;
    std::vector<Job> jobs;

  private:
    std::string destination_;
};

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
    // Paths are compared after resolving dots and trailing slashes, and by whole components.
    // Applications/../Downloads therefore counts as Downloads and is offered, while /optional and
    // ApplicationsOld merely begin like an install folder and do not count as one.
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
        // The facts are given by hand and no folder is made for them, so the answer has to come
        // from the path text and the flags.
        AppMover::Facts facts{c.folder, c.isRelease, "/home/ann", c.moved, c.suppressed};
        EXPECT_EQ(AppMover::shouldOfferMove(facts), c.offered);
    }
}

TEST(AppMover, OnlyAMarkedReleaseIsOfferedTheMoveNeverAnInstallPrefix) {
    TempFolder temp;
    const std::string release = temp.file("Ventrix");
    makeRelease(release);
    // A build tree and `cmake --install --prefix ~/.local` have the layout but not the mark.
    const std::string build = temp.file("build");
    makeRelease(build);
    // Without the mark the folder differs from the release above only in this one file.
    fs::remove(build + "/" + ReleaseFolder::markPath);
    const std::string local = temp.file("home/.local");
    makeLocalPrefix(local);

    // The folder is found by taking bin/ventrix off the executable's path, and the argument marks
    // a launch that follows a move.
    const auto facts = AppMover::Facts::gather(release + "/bin/ventrix", "/home/ann", {"--ventrix-moved"}, true);
    EXPECT_EQ(facts.folder, release);
    EXPECT_TRUE(facts.isReleaseFolder);
    EXPECT_TRUE(facts.launchedAfterMove);
    EXPECT_TRUE(facts.suppressed);
    for (const std::string& folder : {build, local}) {
        SCOPED_TRACE(folder);
        // No argument and no suppression are given, so neither can be what prevents the offer.
        const auto other = AppMover::Facts::gather(folder + "/bin/ventrix", temp.file("home"), {}, false);
        EXPECT_FALSE(other.isReleaseFolder);
        EXPECT_FALSE(AppMover::shouldOfferMove(other));
    }
}

// Runs the move to its end, whether it asks the administrator or not.
AppMover::Result moveNow(const std::string& source, const std::string& target, AdminCommandRunner& admin) {
    // The callback writes to this local by reference, so this helper suits only an administrator
    // that answers at once; a later answer would write to a variable that is gone.
    std::optional<AppMover::Result> outcome;
    AppMover::performMove(source, target, admin, "/usr/libexec/ventrix/ventrix-move-release",
                          [&](AppMover::Result result) { outcome = result; });
    EXPECT_TRUE(outcome) << "the move never finished";
    return outcome.value_or(AppMover::Result{});
}

TEST(AppMover, ReplacesAnOlderReleaseWithTheUsersRightsWhateverTheNames) {
    TempFolder temp;
    const std::string source = temp.file(kHostile + "/Ventrix");
    const std::string target = temp.file("opt " + kHostile + "/Ventrix");
    makeRelease(source);
    // The destination is already occupied by a release, which the move may replace.
    makeRelease(target, "0");
    HelperAdmin admin(target);

    const AppMover::Result result = moveNow(source, target, admin);
    EXPECT_TRUE(result.moved) << result.error;
    EXPECT_TRUE(isRelease(target));
    EXPECT_FALSE(exists(source));
    // The user can write beside the target, so the administrator must not be bothered.
    EXPECT_TRUE(admin.jobs.empty());
}

TEST(AppMover, AdministratorRunsTheMoveHelperOnExactlyThatFolder) {
    TempFolder temp;
    const std::string source = temp.file(kHostile + "/Ventrix");
    const std::string targetParent = temp.file("opt " + kHostile);
    const std::string target = targetParent + "/Ventrix";
    makeRelease(source);
    // The user cannot create the destination's folder; the administrator can.
    HelperAdmin admin(target);
    admin.prepare = [&] { fs::create_directories(targetParent); };

    const AppMover::Result result = moveNow(source, target, admin);
    EXPECT_TRUE(result.moved) << result.error;
    ASSERT_EQ(admin.jobs.size(), 1u);
    EXPECT_EQ(admin.jobs[0].program, "/usr/libexec/ventrix/ventrix-move-release");
    // The source travels as one argument, with its quotes, spaces and line break untouched, and no
    // destination goes with it.
    EXPECT_EQ(admin.jobs[0].arguments, std::vector<std::string>{source});
    EXPECT_EQ(admin.jobs[0].prompt, "Ventrix needs permission to move itself to the Applications folder.");
    EXPECT_TRUE(isRelease(target));
    EXPECT_FALSE(exists(source));
    // Only the release folder is moved; the folder that held it stays.
    EXPECT_TRUE(exists(temp.file(kHostile)));
    EXPECT_TRUE(nothingRan(temp.path()));
}

TEST(AppMover, SourceStaysUnlessItsCopyIsComplete) {
    TempFolder temp;
    const std::string source = temp.file("Down loads/Ventrix");
    makeRelease(source);
    makeLocalPrefix(temp.file("home/.local"));
    struct Case {
        std::string target;
        bool adminCalled;
    };
    // Only the first case gets as far as asking the administrator. The others are refused
    // beforehand, because source and destination are the same folder, one lies inside the other,
    // or the destination holds something that is not a release.
    const Case cases[] = {
        {temp.file("no such folder/Ventrix"), true}, // neither the user nor the administrator can copy
        {source, false},
        {source + "/../Ventrix/", false},
        {temp.file("Down loads"), false}, // the source lies inside the destination
        {source + "/share/Ventrix", false},
        {temp.file("home/.local"), false}, // a folder holding other files is never replaced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // No preparation is set, so the helper finds the destination's parent missing just as the
        // user did.
        HelperAdmin admin(c.target);
        const AppMover::Result result = moveNow(source, c.target, admin);
        EXPECT_FALSE(result.moved);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(admin.jobs.size(), c.adminCalled ? 1u : 0u);
        // Checked in each round, and needed by the next one, which uses the same source.
        EXPECT_TRUE(isRelease(source));
    }
    EXPECT_EQ(readText(temp.file("home/.local/share/keyrings/login.keyring")), "secrets");
}

class AnsweringPrompt : public MovePrompt {
  public:
    explicit AnsweringPrompt(Answer answer) : answer_(answer) {}
    Answer askToMove(const std::string& message, const std::string&, const std::string& moveButton,
                     const std::string& keepButton, const std::string& suppressionTitle) override {
        // Joined into one string, so a single comparison covers the wording and which text goes to
        // which button. The informative text is not recorded.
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
        // The button and the check box vary independently, which gives the four combinations.
        AnsweringPrompt prompt({c.move, c.doNotAskAgain});
        HelperAdmin admin(temp.file("opt/Ventrix"));
        bool suppressed = false;
        std::vector<std::string> relaunched;
        std::optional<bool> stop;
        const AppMover::Facts facts{source, true, "/home/ann", false, false};
        // The destination's parent exists and is writable, so the user's own rights are enough.
        // The program name here is not the move helper's, so a needless request to the
        // administrator would fail the move.
        AppMover::promptMoveToApplicationsIfNeeded(
            facts,
            {prompt, admin, [&] { suppressed = true; },
             [&](const std::string& program) { relaunched.push_back(program); }, "helper",
             temp.file("opt/Ventrix")},
            [&](bool decided) { stop = decided; });

        EXPECT_EQ(prompt.asked, std::vector<std::string>{"Move Ventrix to the Applications folder? | Move to "
                                                         "Applications | Do Not Move | Do not ask again"});
        EXPECT_EQ(suppressed, c.doNotAskAgain);
        // The launch is told to stop exactly when the release has moved, since the copy started
        // from the new place takes over.
        EXPECT_EQ(stop, std::optional<bool>(c.move));
        EXPECT_EQ(relaunched, c.move ? std::vector<std::string>{temp.file("opt/Ventrix/bin/ventrix")}
                                     : std::vector<std::string>{});
        EXPECT_EQ(isRelease(temp.file("opt/Ventrix")), c.move);
        // Together with the check above, the release is in exactly one of the two places.
        EXPECT_EQ(isRelease(source), !c.move);
    }
}

TEST(AppMover, LaunchWaitsForTheAdministratorWithoutHoldingTheCaller) {
    TempFolder temp;
    const std::string source = temp.file("Downloads/Ventrix");
    makeRelease(source);
    AnsweringPrompt prompt({true, false});
    HelperAdmin admin(temp.file("opt/Ventrix"));
    admin.answerLater = true;
    // The parent folder appears only when the pending job runs, so the user's own attempt fails
    // first and the administrator is asked.
    admin.prepare = [&] { fs::create_directories(temp.file("opt")); };
    std::vector<std::string> events;
    AppMover::promptMoveToApplicationsIfNeeded(
        {source, true, "/home/ann", false, false},
        {prompt, admin, [] {}, [&](const std::string&) { events.push_back("relaunched"); },
         temp.file("bin/ventrix-move-release"), temp.file("opt/Ventrix")},
        [&](bool stop) { events.push_back(stop ? "stop" : "go on"); });
    // The password prompt is open: the call has returned and nothing is decided yet.
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(admin.pending.size(), 1u);
    // The facts and the braced callbacks were temporaries of the call above and are gone by now,
    // so the rest of the move must rely on its own copies. The prompt, the administrator and the
    // event list live until the test ends.
    admin.pending[0]();
    // The order matters: a caller told to stop first could quit before the new copy was started.
    EXPECT_EQ(events, (std::vector<std::string>{"relaunched", "stop"}));
    EXPECT_TRUE(isRelease(temp.file("opt/Ventrix")));
}

TEST(AppMover, FailedMoveIsReportedAndLaunchGoesOn) {
    TempFolder temp;
    const std::string source = temp.file("Downloads/Ventrix");
    makeRelease(source);
    AnsweringPrompt prompt({true, false});
    // The parent folder is missing and nothing prepares it, so both the user's attempt and the
    // helper fail.
    HelperAdmin admin(temp.file("missing/Ventrix"));
    bool relaunched = false;
    std::optional<bool> stop;
    AppMover::promptMoveToApplicationsIfNeeded(
        {source, true, "/home/ann", false, false},
        {prompt, admin, [] {}, [&](const std::string&) { relaunched = true; },
         "/usr/libexec/ventrix/ventrix-move-release", temp.file("missing/Ventrix")},
        [&](bool decided) { stop = decided; });
    // False lets the launch continue from the old place, which still holds the release.
    EXPECT_EQ(stop, std::optional<bool>(false));
    EXPECT_FALSE(relaunched);
    ASSERT_EQ(prompt.failures.size(), 1u);
    // Only the beginning is compared, as the rest varies with the temporary folder. The text is
    // built in layers: the failure title, the double's own prefix, then the helper's message.
    EXPECT_TRUE(prompt.failures[0].starts_with("Could not move Ventrix: the helper failed: Cannot write beside "))
        << prompt.failures[0];
    EXPECT_TRUE(isRelease(source));
}

} // namespace
