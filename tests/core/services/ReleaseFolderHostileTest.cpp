// The move as the helper runs it: as root, on a folder its user owns and may change while the
// move runs. Nothing the user does there may make it read or delete a file outside the release,
// or leave the copy writable by others.
#include "services/ReleaseFolder.h"

#include "ReleaseFixture.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::set<std::string> kReleaseFiles = {"bin/fanwarden", "bin/ventrix", "share/ventrix/current.smc",
                                             "share/ventrix/simulator/mac.smc", ReleaseFolder::markPath};

// Runs `duringOpen` while the move is held inside its open() of `file`, then lets the move go on:
// a write lease holds back every other opener until its holder lets go, and tells the holder
// (a child process here, so the signal reaches no other thread of the tests) that one is waiting.
// No timing: each side waits for the other. Nothing when the file system grants no lease.
std::optional<ReleaseFolder::MoveResult> moveSwappingWhileOpening(const std::string& file,
                                                                  const std::string& source,
                                                                  const std::string& target,
                                                                  const std::function<void()>& duringOpen) {
    int ready[2];
    if (::pipe(ready) != 0)
        return std::nullopt;
    std::fflush(stdout);
    const pid_t holder = ::fork();
    if (holder == 0) {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        ::sigprocmask(SIG_BLOCK, &io, nullptr);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const char leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &leased, 1);
        if (leased != 'y')
            ::_exit(0);
        siginfo_t info{};
        ::sigwaitinfo(&io, &info);
        duringOpen();
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::_exit(0);
    }
    ::close(ready[1]);
    char leased = 'n';
    EXPECT_EQ(::read(ready[0], &leased, 1), 1);
    ::close(ready[0]);
    std::optional<ReleaseFolder::MoveResult> result;
    if (leased == 'y')
        result = ReleaseFolder::move(source, target, ::geteuid());
    // A move that never opened the file leaves the holder waiting: this wakes it (the holder is
    // not yet reaped, so the signal reaches no other process).
    ::kill(holder, SIGIO);
    int status = 0;
    EXPECT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return result;
}

TEST(ReleaseFolder, ASourceSwappedForALinkMidwayIsNeitherReadNorEmptiedThrough) {
    TempFolder temp;
    const std::string source = temp.file("Downloads/Ventrix");
    const std::string target = temp.file("opt/Ventrix");
    makeRelease(source);
    fs::create_directories(temp.file("opt"));
    // Stands in for a folder only root may touch (/etc, say) that holds files of the listed names.
    const std::string elsewhere = temp.file("elsewhere");
    makeRelease(elsewhere, "not yours");
    const std::set<std::string> elsewhereFiles = filesUnder(elsewhere);

    // Once the first file is being copied, the user moves the release away and leaves a link to
    // the other folder under its name.
    const std::optional<ReleaseFolder::MoveResult> result =
        moveSwappingWhileOpening(source + "/bin/fanwarden", source, target, [&] {
            fs::rename(source, temp.file("Downloads/moved away"));
            fs::create_directory_symlink(elsewhere, source);
        });
    if (!result)
        GTEST_SKIP() << "this file system grants no write lease, so the move cannot be held midway";

    EXPECT_EQ(filesUnder(elsewhere), elsewhereFiles);
    EXPECT_TRUE(isRelease(elsewhere, "not yours"));
    // What was checked is what got copied: the release as it was when the move began.
    EXPECT_TRUE(result->moved) << result->error;
    EXPECT_TRUE(isRelease(target));
    EXPECT_EQ(filesUnder(target), kReleaseFiles);
}

// Root's copy of a release is made from the release's own path: a link on the way there, say into
// another user's folder, would make their files root's programs.
TEST(ReleaseFolder, AReleaseReachedThroughALinkIsNotMoved) {
    const struct {
        const char* description;
        const char* link;   // made in the temporary folder, to "elsewhere"
        const char* source; // as named to the move
    } cases[] = {
        {"the release folder is a link", "Downloads/Ventrix", "Downloads/Ventrix"},
        {"a folder above it is a link", "Downloads", "Downloads/Ventrix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        TempFolder temp;
        const std::string elsewhere = temp.file("elsewhere");
        makeRelease(fs::path(c.link) == fs::path(c.source) ? elsewhere : elsewhere + "/Ventrix");
        fs::create_directories(fs::path(temp.file(c.link)).parent_path());
        fs::create_directory_symlink(elsewhere, temp.file(c.link));
        fs::create_directories(temp.file("opt"));
        const std::set<std::string> before = filesUnder(elsewhere);

        const ReleaseFolder::MoveResult result =
            ReleaseFolder::move(temp.file(c.source), temp.file("opt/Ventrix"), ::geteuid());
        EXPECT_FALSE(result.moved);
        EXPECT_TRUE(result.refused);
        EXPECT_EQ(result.error, temp.file(c.source) + " is reached through the symbolic link " +
                                    temp.file(c.link) +
                                    ", so it is not moved; a release moves from its own path only.");
        EXPECT_TRUE(namesIn(temp.file("opt")).empty());
        EXPECT_EQ(filesUnder(elsewhere), before);
    }
}

// Run as root for the user pkexec names, the move takes that user's own release only: the folder
// and every file and link it copies. A hard link to a file of someone else's (root's set-user-ID
// programs included) or a release of someone else's would otherwise become a program of root's.
TEST(ReleaseFolder, OnlyTheOwnersOwnReleaseMoves) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of several users";
    constexpr uid_t kUser = 65534;
    constexpr uid_t kOtherUser = 65533;
    struct Case {
        const char* description;
        std::function<void(const TempFolder&, const std::string& source)> spoil;
        uid_t mover;
        const char* refusal; // nullptr when it moves
    };
    const auto another = [](const char* relative) {
        return [relative](const TempFolder&, const std::string& source) {
            ASSERT_EQ(::lchown((source + "/" + relative).c_str(), kOtherUser, kOtherUser), 0);
        };
    };
    const std::string notOwned = ": it belongs to someone other than the user moving it";
    const Case cases[] = {
        {"the user's own release", [](const TempFolder&, const std::string&) {}, kUser, nullptr},
        {"root's release moved for root",
         [](const TempFolder&, const std::string& source) { ASSERT_TRUE(giveTo(source, 0)); }, 0, nullptr},
        {"root's release moved for a user",
         [](const TempFolder&, const std::string& source) { ASSERT_TRUE(giveTo(source, 0)); }, kUser,
         " belongs to root, not to uid 65534 who asked to move it."},
        {"the user's release moved for root", [](const TempFolder&, const std::string&) {}, 0,
         " belongs to uid 65534, not to root who asked to move it."},
        {"the release folder is another user's", another(""), kUser,
         " belongs to uid 65533, not to uid 65534 who asked to move it."},
        {"the engine is a hard link to another user's file",
         [](const TempFolder& temp, const std::string& source) {
             writeText(temp.file("theirs"), "their program");
             ASSERT_EQ(::chown(temp.file("theirs").c_str(), kOtherUser, kOtherUser), 0);
             fs::remove(source + "/bin/fanwarden");
             fs::create_hard_link(temp.file("theirs"), source + "/bin/fanwarden");
         },
         kUser, "bin/fanwarden"},
        {"a link inside is another user's", another("share/ventrix/current.smc"), kUser,
         "share/ventrix/current.smc"},
        {"the mark is another user's", another(ReleaseFolder::markPath), kUser, ReleaseFolder::markPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        TempFolder temp;
        const std::string source = temp.file("Downloads/Ventrix");
        const std::string target = temp.file("opt/Ventrix");
        makeRelease(source);
        ASSERT_TRUE(giveTo(source, kUser));
        fs::create_directories(temp.file("opt"));
        c.spoil(temp, source);
        const std::set<std::string> before = filesUnder(source);

        const ReleaseFolder::MoveResult result = ReleaseFolder::move(source, target, c.mover);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(result.moved) << result.error;
            EXPECT_TRUE(isRelease(target));
            continue;
        }
        EXPECT_FALSE(result.moved);
        EXPECT_TRUE(result.refused);
        const std::string expected =
            std::string(c.refusal).starts_with(" ")
                ? source + c.refusal
                : "Cannot copy " + std::string(c.refusal) + " to " + target + notOwned;
        EXPECT_EQ(result.error, expected);
        EXPECT_TRUE(namesIn(temp.file("opt")).empty()) << "no copy, whole or partial";
        EXPECT_EQ(filesUnder(source), before) << "the source stays whole";
    }
}

// A link to the destination names the same folder as the destination itself, which is no move.
TEST(ReleaseFolder, ALinkToTheDestinationAsTheSourceLeavesTheDestinationWhole) {
    TempFolder temp;
    const std::string target = temp.file("opt/Ventrix");
    makeRelease(target);
    fs::create_directory_symlink(target, temp.file("link"));

    ReleaseFolder::move(temp.file("link"), target, ::geteuid());

    EXPECT_TRUE(isRelease(target));
    EXPECT_EQ(filesUnder(target), kReleaseFiles);
}

// The copy belongs to root, whatever modes the user gave the files: anyone who may write to it
// may change the programs others (and root) run from the install folder.
TEST(ReleaseFolder, TheCopyIsWritableByItsOwnerAlone) {
    struct Case {
        const char* file;
        fs::perms given;
        int copied;
    };
    const Case cases[] = {
        {"bin/ventrix", fs::perms(0777), 0755},
        {"bin/fanwarden", fs::perms(04775), 0755},
        {"share/ventrix/simulator/mac.smc", fs::perms(0666), 0644},
        {"share/ventrix/simulator/mac.smc", fs::perms(02644), 0644},
        {"share/ventrix/simulator/mac.smc", fs::perms(0600), 0600},
    };
    for (const Case& c : cases) {
        std::ostringstream given;
        given << c.file << " given " << std::oct << static_cast<int>(c.given);
        SCOPED_TRACE(given.str());
        TempFolder temp;
        const std::string source = temp.file("Downloads/Ventrix");
        makeRelease(source);
        fs::permissions(source + "/" + c.file, c.given);
        fs::create_directories(temp.file("opt"));

        const ReleaseFolder::MoveResult result =
            ReleaseFolder::move(source, temp.file("opt/Ventrix"), ::geteuid());
        ASSERT_TRUE(result.moved) << result.error;
        EXPECT_EQ(modeOf(temp.file("opt/Ventrix/") + c.file), c.copied);
    }
}

// Root's copy may link only within itself: a link out of it would let the user change, after the
// move, a program that root and others run from the install folder.
TEST(ReleaseFolder, ALinkOutOfTheReleaseIsNotMoved) {
    const struct {
        const char* link;
        bool moves;
    } cases[] = {
        {"simulator/mac.smc", true},
        {"./simulator/../simulator/mac.smc", true},
        {"../../bin/ventrix", true},
        {"../../../elsewhere/tool", false},
        {"../../../Ventrix/bin/ventrix", false}, // back in through the source's own name
        {"/usr/bin/true", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TempFolder temp;
        const std::string source = temp.file("Downloads/Ventrix");
        makeRelease(source);
        fs::remove(source + "/share/ventrix/current.smc");
        fs::create_symlink(c.link, source + "/share/ventrix/current.smc");
        fs::create_directories(temp.file("opt"));

        const ReleaseFolder::MoveResult result =
            ReleaseFolder::move(source, temp.file("opt/Ventrix"), ::geteuid());
        EXPECT_EQ(result.moved, c.moves) << result.error;
        if (c.moves)
            continue;
        EXPECT_EQ(result.error, "Cannot copy share/ventrix/current.smc to " + temp.file("opt/Ventrix") +
                                    ": it links outside the release");
        EXPECT_FALSE(fs::exists(temp.file("opt/Ventrix")));
        EXPECT_EQ(filesUnder(source), kReleaseFiles) << "the source stays whole";
    }
}

} // namespace
