/*
 * Checks which folders count as a release and what a move leaves at both ends, using real files in
 * temporary folders. The fixture lays out a release, a case may then spoil it or put something at
 * the destination, and the move runs for the effective user, who also made the files. Results are
 * judged twice, by the returned moved, refused and error and by listing what is on disk, so that a
 * wrong report cannot pass. The full-disk test runs its move in a child process, because the limit
 * it sets holds for a whole process.
 */
#include "services/ReleaseFolder.h"

#include "ReleaseFixture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What makeRelease puts on disk: the four entries its mark lists, plus the mark, which does not
// list itself.
const std::set<std::string> kReleaseFiles = {"bin/fanwarden", "bin/ventrix", "share/ventrix/current.smc",
                                             "share/ventrix/simulator/mac.smc", ReleaseFolder::markPath};

TEST(ReleaseFolder, OnlyAMarkedReleaseWithPlainEntriesCounts) {
    struct Case {
        const char* description;
        std::function<void(const std::string&)> spoil;
        bool counts;
    };
    // The text is captured by value because the returned function runs later, in the loop, after
    // this call has ended.
    const auto mark = [](const std::string& text) {
        return [text](const std::string& folder) { writeText(folder + "/" + ReleaseFolder::markPath, text); };
    };
    // The bad entries follow both programs, so the third line alone can be the reason for refusal.
    // "Engine not listed" leaves bin/fanwarden on disk and drops just its line.
    const Case cases[] = {
        {"as packed", [](const std::string&) {}, true},
        {"no mark", [](const std::string& f) { fs::remove(f + "/" + ReleaseFolder::markPath); }, false},
        {"entry leaves the folder", mark("bin/ventrix\nbin/fanwarden\n../outside\n"), false},
        {"absolute entry", mark("bin/ventrix\nbin/fanwarden\n/etc/passwd\n"), false},
        {"dot entry", mark("bin/ventrix\nbin/fanwarden\n./bin/ventrix\n"), false},
        {"empty line", mark("bin/ventrix\n\nbin/fanwarden\n"), false},
        {"listed file missing", mark("bin/ventrix\nbin/fanwarden\nshare/gone\n"), false},
        {"engine not listed", mark("bin/ventrix\n"), false},
        {"the mark lists itself", mark("bin/ventrix\nbin/fanwarden\nshare/ventrix/release-files\n"), false},
        {"entry through a linked folder",
         [](const std::string& f) {
             // etc/passwd does exist when the link is followed, so a check for existence alone
             // would accept it.
             fs::create_directory_symlink("/etc", f + "/etc");
             writeText(f + "/" + ReleaseFolder::markPath, "bin/ventrix\nbin/fanwarden\netc/passwd\n");
         },
         false},
        {"mark is a link",
         [](const std::string& f) {
             // The link climbs from share/ventrix to the moved mark, so its text can still be read
             // and is still right. Being a link is what rules it out.
             fs::rename(f + "/" + ReleaseFolder::markPath, f + "/real-mark");
             fs::create_symlink("../../real-mark", f + "/" + ReleaseFolder::markPath);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        TempFolder temp;
        makeRelease(temp.file("Ventrix"));
        c.spoil(temp.file("Ventrix"));
        EXPECT_EQ(ReleaseFolder::listedFiles(temp.file("Ventrix")).has_value(), c.counts);
    }
    // An install prefix holds both programs too, but no mark.
    TempFolder temp;
    makeLocalPrefix(temp.file(".local"));
    EXPECT_FALSE(ReleaseFolder::listedFiles(temp.file(".local")));
}

TEST(ReleaseFolder, MoveCopiesAndDeletesOnlyTheReleasesOwnFiles) {
    TempFolder temp;
    const std::string source = temp.file("Downloads/Ventrix");
    makeRelease(source);
    writeText(source + "/my notes.txt", "mine");
    fs::create_directories(temp.file("opt"));

    const ReleaseFolder::MoveResult result =
        ReleaseFolder::move(source, temp.file("opt/Ventrix"), ::geteuid());
    ASSERT_TRUE(result.moved) << result.error;
    EXPECT_TRUE(isRelease(temp.file("opt/Ventrix")));
    EXPECT_EQ(filesUnder(temp.file("opt/Ventrix")), kReleaseFiles);
    EXPECT_EQ(modeOf(temp.file("opt/Ventrix")), 0755);
    // The user's own file stays, and so does the folder that holds it.
    EXPECT_EQ(filesUnder(source), std::set<std::string>{"my notes.txt"});
    // The sole name left is the release, so no staging copy remains beside it.
    EXPECT_EQ(namesIn(temp.file("opt")), std::set<std::string>{"Ventrix"});
}

TEST(ReleaseFolder, ReplacesAnOlderReleaseButNeverAFolderHoldingAnythingElse) {
    struct Case {
        const char* description;
        std::function<void(const std::string&)> makeTarget;
        bool moved;
    };
    const Case cases[] = {
        {"older release", [](const std::string& t) { makeRelease(t, "0"); }, true},
        {"an install prefix", makeLocalPrefix, false},
        {"older release and a file of someone else's",
         [](const std::string& t) {
             makeRelease(t, "0");
             writeText(t + "/bin/other-tool", "someone else's");
         },
         false},
        {"a file", [](const std::string& t) { writeText(t, "a file"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        TempFolder temp;
        const std::string source = temp.file("Downloads/Ventrix");
        const std::string target = temp.file("opt/Ventrix");
        makeRelease(source);
        fs::create_directories(temp.file("opt"));
        c.makeTarget(target);
        // For the plain file this listing is empty both before and after, since a file cannot be
        // iterated. There the check of names in opt shows that it is still present.
        const std::set<std::string> before = filesUnder(target);

        const ReleaseFolder::MoveResult result = ReleaseFolder::move(source, target, ::geteuid());
        EXPECT_EQ(result.moved, c.moved) << result.error;
        // Here a move that does not happen is a refusal, decided before the destination is
        // touched. A move that fails while copying is not one, as the full-disk test checks.
        EXPECT_EQ(result.refused, !c.moved);
        EXPECT_EQ(namesIn(temp.file("opt")), std::set<std::string>{"Ventrix"});
        if (c.moved) {
            EXPECT_TRUE(isRelease(target));
            EXPECT_EQ(filesUnder(target), kReleaseFiles);
        } else {
            EXPECT_NE(result.error.find("left as it is"), std::string::npos) << result.error;
            EXPECT_EQ(filesUnder(target), before);
            EXPECT_TRUE(isRelease(source));
        }
    }
}

TEST(ReleaseFolder, AFullDiskLeavesNoPartialCopyAndTheOldReleaseInPlace) {
    TempFolder temp;
    const std::string source = temp.file("Downloads/Ventrix");
    const std::string target = temp.file("opt/Ventrix");
    makeRelease(source);
    // At 256 KiB this file is four times the limit set below, while the other files are a few
    // bytes and fit.
    writeText(source + "/share/ventrix/simulator/mac.smc", std::string(256 * 1024, 'm'));
    makeRelease(target, "0");

    // The disk fills up while the move writes: no file may grow past 64 KiB in the child.
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. Both the soft and the hard limit drop, which an ordinary process cannot undo, so
        // the parent must not set them on itself.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const ReleaseFolder::MoveResult result = ReleaseFolder::move(source, target, ::geteuid());
        ::_exit(result.moved ? 1 : result.refused ? 2 : result.error.find("mac.smc") == std::string::npos ? 3 : 0);
    }
    // The child reports by exit code: 1 if it moved, 2 if it refused, 3 if the error does not name
    // mac.smc, and 0 for the expected failure. It leaves through _exit, so it does not run the
    // destructor of the temporary folder the parent still needs.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the move did not fail on the big file";

    EXPECT_TRUE(isRelease(target, "0"));
    EXPECT_EQ(filesUnder(target), kReleaseFiles);
    EXPECT_EQ(namesIn(temp.file("opt")), std::set<std::string>{"Ventrix"});
    // isRelease cannot be used on the source, whose machine file no longer holds the text it
    // expects.
    EXPECT_EQ(readText(source + "/bin/ventrix"), "program 1");
    EXPECT_TRUE(ReleaseFolder::listedFiles(source));
}

} // namespace
