#include "services/PrivilegedHelpers.h"

#include "PrivateTempFolder.h"
#include "ReleaseFixture.h"
#include "fanwarden/EngineRunner.h"
#include "services/AppMover.h"
#include "services/EngineInstaller.h"
#include "support/Sha256.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// An installed prefix as `cmake --install` lays it out: the install helper in libexec/ventrix and
// the engine it ships with in bin, both with the modes the install gives them.
struct Prefix {
    std::string root, engine, helper;

    explicit Prefix(const std::string& folder)
        : root(folder), engine(folder + "/bin/fanwarden"),
          helper(PrivilegedHelpers::pathBeside(engine, PrivilegedHelpers::installEngineProgram)) {
        fs::create_directories(root + "/bin");
        fs::create_directories(fs::path(helper).parent_path());
        writeText(engine, "engine");
        fs::permissions(engine, fs::perms(0755));
        writeText(helper, "helper");
        fs::permissions(helper, fs::perms(0755));
    }

    // As root, hands the whole tree to an ordinary user.
    void giveAway() const {
        if (::geteuid() != 0)
            return;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
    }
};

std::string contentsOf(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// The engine the install helper would copy is one that only the trusted owner (root when it runs
// for real, the test's user here) can have written: the file itself and every folder up to /.
TEST(PrivilegedHelpers, TrustOnlyAnEngineNoOneElseCouldHaveWritten) {
    const uid_t me = ::geteuid();
    struct Case {
        const char* description;
        std::function<void(const Prefix&)> spoil;
        const char* refusal; // in the error; nullptr when the engine is trusted
        uid_t trusted;
    };
    const auto chmodded = [](const char* relative, int mode) {
        return [relative, mode](const Prefix& p) {
            fs::permissions(p.root + "/" + relative, fs::perms(mode));
        };
    };
    const Case cases[] = {
        {"as installed", [](const Prefix&) {}, nullptr, me},
        {"engine writable by its group", chmodded("bin/fanwarden", 0775), "bin/fanwarden is writable", me},
        {"engine writable by others", chmodded("bin/fanwarden", 0757), "bin/fanwarden is writable", me},
        {"bin writable by its group", chmodded("bin", 0775), "/bin is writable", me},
        {"prefix writable by others, sticky as /tmp",
         [](const Prefix& p) { fs::permissions(p.root, fs::perms(01777)); }, "/prefix is writable", me},
        {"a folder above the prefix writable by others",
         [](const Prefix& p) { fs::permissions(fs::path(p.root).parent_path(), fs::perms(0757)); },
         "/above is writable", me},
        {"engine owned by another user than the trusted one", [](const Prefix&) {},
         "fanwarden is owned by uid", me + 1},
        {"engine is a link to a trusted engine",
         [](const Prefix& p) {
             fs::create_directories(p.root + "/real");
             fs::rename(p.engine, p.root + "/real/fanwarden");
             fs::create_symlink("../real/fanwarden", p.engine);
         },
         "fanwarden is a symbolic link", me},
        {"bin is a link to a trusted folder",
         [](const Prefix& p) {
             fs::rename(p.root + "/bin", p.root + "/real-bin");
             fs::create_directory_symlink("real-bin", p.root + "/bin");
         },
         "/bin is a symbolic link", me},
        {"engine is a FIFO",
         [](const Prefix& p) {
             fs::remove(p.engine);
             ASSERT_EQ(::mkfifo(p.engine.c_str(), 0755), 0);
         },
         "fanwarden is not a regular file", me},
        {"engine is a folder",
         [](const Prefix& p) {
             fs::remove(p.engine);
             fs::create_directory(p.engine);
         },
         "fanwarden is not a regular file", me},
        {"no engine", [](const Prefix& p) { fs::remove(p.engine); }, "Cannot open", me},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        PrivateTempFolder temp;
        if (const std::string open = temp.openToOthers(); !open.empty())
            GTEST_SKIP() << open << " is writable by others, so no engine under it can be trusted";
        fs::create_directories(temp.file("above"));
        const Prefix prefix(temp.file("above/prefix"));
        c.spoil(prefix);

        std::string error;
        const int fd = PrivilegedHelpers::openTrustedEngine(prefix.engine, c.trusted, error);
        if (c.refusal == nullptr) {
            ASSERT_GE(fd, 0) << error;
            EXPECT_EQ(contentsOf(fd), "engine");
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

TEST(PrivilegedHelpers, TheEngineBesideAHelperIsTheOneTheApplicationFindsItBeside) {
    for (const std::string prefix : {"/usr", "/usr/local", "/opt/Ventrix", "/home/ann/it's here/Ventrix"}) {
        SCOPED_TRACE(prefix);
        const std::string engine = prefix + "/bin/fanwarden";
        EXPECT_EQ(PrivilegedHelpers::engineBeside(
                      PrivilegedHelpers::pathBeside(engine, PrivilegedHelpers::installEngineProgram)),
                  engine);
    }
    for (const std::string helper :
         {"/usr/bin/ventrix-install-engine", "/usr/lib/ventrix/ventrix-install-engine",
          "libexec/ventrix/ventrix-install-engine", ""}) {
        SCOPED_TRACE(helper);
        EXPECT_EQ(PrivilegedHelpers::engineBeside(helper), std::nullopt);
    }
}

TEST(PrivilegedHelpers, RefuseArgumentsTheyAreNotForAndTouchNothing) {
    TempFolder temp;
    const Prefix prefix(temp.file("prefix"));
    makeLocalPrefix(temp.file("home/.local"));
    makeRelease(temp.file("Ventrix"));
    const std::string installedDir = temp.file("installed");
    const std::string destination = temp.file("opt/Ventrix");
    const std::set<std::string> before = filesUnder(temp.path());

    // Whatever the argument, even the engine the helper would install anyway.
    const std::vector<std::vector<std::string>> badEngines = {
        {prefix.engine}, {"/bin/sh"}, {""}, {"--help"}, {prefix.engine, prefix.engine}};
    for (const auto& arguments : badEngines) {
        SCOPED_TRACE(arguments[0]);
        std::string error;
        EXPECT_EQ(PrivilegedHelpers::installEngine(arguments, prefix.helper, installedDir,
                                                   sha256Hex("engine"), error),
                  PrivilegedHelpers::badArguments);
        EXPECT_TRUE(error.starts_with("usage: ventrix-install-engine")) << error;
    }
    const std::vector<std::vector<std::string>> badMoves = {
        {}, {temp.file("Ventrix"), temp.file("Ventrix")}, {"Ventrix"}, {temp.file("home/.local")},
        {temp.file("home")}, {destination + "/.."}};
    for (const auto& arguments : badMoves) {
        SCOPED_TRACE(arguments.empty() ? "none" : arguments[0]);
        std::string error;
        EXPECT_EQ(PrivilegedHelpers::moveRelease(arguments, destination, std::to_string(::geteuid()).c_str(),
                                                 error),
                  PrivilegedHelpers::badArguments);
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(filesUnder(temp.path()), before);
}

// The helper run on a prefix an ordinary user could have written (their own, or one in /tmp) installs
// nothing: that is how a shell would have become root's.
TEST(PrivilegedHelpers, InstallEngineRefusesAnEngineAnOrdinaryUserCouldHaveWritten) {
    struct Case {
        const char* description;
        bool rootsFilesInTmp; // else the prefix belongs to an ordinary user
        const char* helper;   // in the prefix
        const char* refusal;
    };
    const Case cases[] = {
        {"an ordinary user's prefix", false, "libexec/ventrix/ventrix-install-engine",
         "fanwarden is owned by uid"},
        {"root's files in /tmp", true, "libexec/ventrix/ventrix-install-engine",
         "/tmp is writable by its group"},
        {"a helper outside libexec/ventrix", false, "bin/ventrix-install-engine",
         "is not in a libexec/ventrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        if (c.rootsFilesInTmp && ::geteuid() != 0)
            continue; // only root can make root's files
        TempFolder temp;
        // /tmp itself, whatever TMPDIR says.
        std::string inTmp = "/tmp/ventrix-test-XXXXXX";
        if (c.rootsFilesInTmp) {
            ASSERT_NE(::mkdtemp(inTmp.data()), nullptr);
        }
        const Prefix prefix((c.rootsFilesInTmp ? inTmp : temp.path()) + "/prefix");
        if (!c.rootsFilesInTmp)
            prefix.giveAway();
        const std::string installedDir = temp.file("installed");

        std::string error;
        EXPECT_EQ(PrivilegedHelpers::installEngine({}, prefix.root + "/" + c.helper, installedDir,
                                                   sha256Hex("engine"), error),
                  PrivilegedHelpers::failed);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_FALSE(exists(installedDir + "/fanwarden"));
        if (c.rootsFilesInTmp)
            fs::remove_all(inTmp);
    }
}

TEST(PrivilegedHelpers, InstallEngineLeavesARootSetUserIDCopyAndNothingElse) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    PrivateTempFolder temp;
    if (const std::string open = temp.openToOthers(); !open.empty())
        GTEST_SKIP() << open << " is writable by others, so no engine under it can be trusted";
    const Prefix prefix(temp.file("prefix"));
    writeText(prefix.engine, "new engine");
    const std::string installedDir = temp.file("installed/libexec/ventrix");
    fs::create_directories(installedDir);
    writeText(installedDir + "/fanwarden", "older engine");

    std::string error;
    ASSERT_EQ(
        PrivilegedHelpers::installEngine({}, prefix.helper, installedDir, sha256Hex("new engine"), error),
        PrivilegedHelpers::done)
        << error;
    struct stat installed {};
    ASSERT_EQ(::lstat((installedDir + "/fanwarden").c_str(), &installed), 0);
    EXPECT_EQ(installed.st_uid, 0u);
    EXPECT_EQ(installed.st_gid, 0u);
    EXPECT_EQ(installed.st_mode & 07777, 04755u);
    EXPECT_EQ(readText(installedDir + "/fanwarden"), "new engine");
    EXPECT_EQ(filesUnder(installedDir), std::set<std::string>{"fanwarden"});
}

// Root's engine is the one built with the helper, byte for byte: a root-owned file of another
// digest (any program a move made root's, say) is refused, and nothing is written.
TEST(PrivilegedHelpers, InstallEngineInstallsOnlyTheEngineBuiltWithIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    PrivateTempFolder temp;
    if (const std::string open = temp.openToOthers(); !open.empty())
        GTEST_SKIP() << open << " is writable by others, so no engine under it can be trusted";
    const Prefix prefix(temp.file("prefix"));
    const std::string installedDir = temp.file("installed");
    fs::create_directories(installedDir);
    writeText(installedDir + "/fanwarden", "older engine");
    // The digest of "engine", the engine the helper would have been built with.
    const std::string built = "ed9f6f25068608efd412958da4dfc19328ca3511251fa6d5f9c42baf230e32f8";
    writeText(prefix.engine, "engine, and then some");

    std::string error;
    EXPECT_EQ(PrivilegedHelpers::installEngine({}, prefix.helper, installedDir, built, error),
              PrivilegedHelpers::failed);
    EXPECT_EQ(error, prefix.engine + " is not the engine built with this helper (SHA-256 " +
                         sha256Hex("engine, and then some") + ", expected " + built + ")");
    EXPECT_EQ(readText(installedDir + "/fanwarden"), "older engine");
    EXPECT_EQ(filesUnder(installedDir), std::set<std::string>{"fanwarden"});
}

TEST(PrivilegedHelpers, MoveReleaseMovesAnUnpackedRelease) {
    TempFolder temp;
    makeRelease(temp.file("Down loads/Ventrix"));
    fs::create_directories(temp.file("opt"));
    std::string error;
    EXPECT_EQ(PrivilegedHelpers::moveRelease({temp.file("Down loads/Ventrix")}, temp.file("opt/Ventrix"),
                                             std::to_string(::geteuid()).c_str(), error),
              PrivilegedHelpers::done)
        << error;
    EXPECT_TRUE(isRelease(temp.file("opt/Ventrix")));
    EXPECT_FALSE(exists(temp.file("Down loads/Ventrix")));
}

// pkexec names the user who asked in PKEXEC_UID, a decimal number; the move is for that user's own
// release only, so without such a number it moves nothing, and for another user it refuses.
TEST(PrivilegedHelpers, MoveReleaseMovesOnlyForTheUserPkexecNames) {
    TempFolder temp;
    const std::string source = temp.file("Downloads/Ventrix");
    const std::string destination = temp.file("opt/Ventrix");
    makeRelease(source);
    fs::create_directories(temp.file("opt"));
    const std::set<std::string> before = filesUnder(temp.path());
    const std::string me = std::to_string(::geteuid());
    const std::string notMe = std::to_string(::geteuid() + 1);

    const struct {
        const char* pkexecUid;
        std::string says;
    } refusals[] = {
        {nullptr,
         "ventrix-move-release moves a release for the user pkexec names in PKEXEC_UID, which is not "
         "set; nothing was moved"},
        {"", "which is not a user id: \"\""},
        {"root", "which is not a user id: \"root\""},
        {"0x0", "which is not a user id: \"0x0\""},
        {"+0", "which is not a user id: \"+0\""},
        {"-1", "which is not a user id: \"-1\""},
        {" 0", "which is not a user id: \" 0\""},
        {"0 ", "which is not a user id: \"0 \""},
        {"1e3", "which is not a user id: \"1e3\""},
        {"4294967295", "which is not a user id: \"4294967295\""},
        {"18446744073709551616", "which is not a user id: \"18446744073709551616\""},
        {notMe.c_str(), source + " belongs to " + (me == "0" ? "root" : "uid " + me) + ", not to uid " +
                            notMe + " who asked to move it."},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.pkexecUid == nullptr ? "unset" : c.pkexecUid);
        std::string error;
        EXPECT_EQ(PrivilegedHelpers::moveRelease({source}, destination, c.pkexecUid, error),
                  PrivilegedHelpers::badArguments);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(filesUnder(temp.path()), before);
    }
    std::string error;
    EXPECT_EQ(PrivilegedHelpers::moveRelease({source}, destination, me.c_str(), error),
              PrivilegedHelpers::done)
        << error;
    EXPECT_TRUE(isRelease(destination));
}

struct HelperRun {
    int status = -1;
    std::string errors;
};

// Runs `program` with `argv0` as its own name (which a caller of pkexec chooses as well) and no
// shell in between, and collects what it writes to standard error. Its environment is the test's
// without PKEXEC_UID, and `pkexecUid` as PKEXEC_UID when given, as pkexec would set it.
HelperRun runAs(const std::string& program, const std::string& argv0,
                const std::vector<std::string>& arguments,
                const std::optional<std::string>& pkexecUid = std::nullopt) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!std::string_view(*variable).starts_with("PKEXEC_UID="))
            environment.emplace_back(*variable);
    if (pkexecUid)
        environment.push_back("PKEXEC_UID=" + *pkexecUid);
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    HelperRun run;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        run.errors.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The built programs, run as pkexec would run them: they refuse what they are not for.
TEST(PrivilegedHelpers, TheBuiltProgramsRefuseWhatTheyAreNotFor) {
    TempFolder temp;
    makeLocalPrefix(temp.file(".local"));
    const std::set<std::string> before = filesUnder(temp.path());
    const std::string helpers = VENTRIX_BUILD_DIR "/libexec/ventrix/";
    const std::string moveRelease = helpers + PrivilegedHelpers::moveReleaseProgram;
    const std::string installEngine = helpers + PrivilegedHelpers::installEngineProgram;
    const std::string me = std::to_string(::geteuid());
    const struct {
        std::string program;
        std::vector<std::string> arguments;
        std::optional<std::string> pkexecUid;
        std::string says;
    } commands[] = {
        {moveRelease,
         {temp.file(".local")},
         me,
         temp.file(".local") + " is not an unpacked Ventrix release."},
        {moveRelease,
         {temp.file(".local")},
         std::nullopt,
         "ventrix-move-release moves a release for the user pkexec names in PKEXEC_UID, which is not set"},
        {moveRelease,
         {temp.file(".local")},
         "me",
         "ventrix-move-release moves a release for the user pkexec "
         "names in PKEXEC_UID, which is not a user id: \"me\""},
        {moveRelease, {}, me, "usage: ventrix-move-release "},
        {installEngine, {temp.file(".local/bin/fanwarden")}, me, "usage: ventrix-install-engine "},
        {installEngine, {"/bin/sh"}, me, "usage: ventrix-install-engine "},
        {installEngine, {VENTRIX_BUILD_DIR "/bin/fanwarden"}, me, "usage: ventrix-install-engine "},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.program + (c.arguments.empty() ? "" : " " + c.arguments[0]) + " for " +
                     c.pkexecUid.value_or("nobody named"));
        const HelperRun run = runAs(c.program, c.program, c.arguments, c.pkexecUid);
        EXPECT_EQ(run.status, PrivilegedHelpers::badArguments);
        EXPECT_TRUE(run.errors.starts_with(c.says)) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
    EXPECT_EQ(filesUnder(temp.path()), before);
}

// A copy of the install helper in an ordinary user's prefix looks at the engine beside itself, as
// the kernel says where it is, whatever name its caller gives it; and it refuses that engine.
TEST(PrivilegedHelpers, TheBuiltInstallHelperFindsItselfThroughTheKernel) {
    TempFolder temp;
    const Prefix copy(temp.file("copy"));
    const Prefix named(temp.file("named"));
    fs::copy_file(VENTRIX_BUILD_DIR "/libexec/ventrix/ventrix-install-engine", copy.helper,
                  fs::copy_options::overwrite_existing);
    copy.giveAway();
    named.giveAway();

    const HelperRun run = runAs(copy.helper, named.helper, {});
    EXPECT_EQ(run.status, PrivilegedHelpers::failed);
    EXPECT_TRUE(run.errors.starts_with(copy.engine + " is owned by uid ")) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
}

// Runs `scenario` in a child process with mounts of its own: empty folders, root's and closed to
// others, over /opt, where the move helper puts the release, and over the nearest existing folder
// above the one the install helper writes the engine to. So the built helpers, whose destinations
// are fixed, can run as root and touch nothing of the machine's. False when the system gives no
// process mounts of its own (or the engine's folder lies under no folder that can be covered).
bool inPrivateMounts(const std::function<void()>& scenario) {
    constexpr int kCannot = 77;
    fs::path covered = EngineRunner::defaultInstalledSMCDir();
    while (covered.has_relative_path() && !fs::is_directory(covered))
        covered = covered.parent_path();
    // The helpers' own libraries live under /usr; covering it or / would leave them none.
    const bool coverable = covered != "/" && covered != "/usr" && fs::is_directory("/opt");
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!coverable || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0 ||
            ::mount("tmpfs", covered.c_str(), "tmpfs", 0, "mode=0755") != 0)
            ::_exit(kCannot);
        scenario();
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot)
        return false;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run with mounts of its own failed (see above)";
    return true;
}

// The installed engine, and whether it is root's set-user-ID copy of `engine`.
void expectInstalledCopyOf(const std::string& engine) {
    const std::string installed = EngineRunner::defaultInstalledSMCDir() + "/fanwarden";
    struct stat info {};
    ASSERT_EQ(::lstat(installed.c_str(), &info), 0) << installed;
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 04755u);
    EXPECT_TRUE(readText(installed) == readText(engine)) << installed << " differs from " << engine;
}

// The install helper of the build installs the engine of the same build, which it finds beside
// itself, and refuses any other, even root's own file in a folder only root can write to.
TEST(PrivilegedHelpers, TheBuiltInstallHelperInstallsTheEngineBuiltWithItAndNoOther) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    PrivateTempFolder temp;
    if (const std::string open = temp.openToOthers(); !open.empty())
        GTEST_SKIP() << open << " is writable by others, so no engine under it can be trusted";
    const std::string builtHelper = VENTRIX_BUILD_DIR "/libexec/ventrix/ventrix-install-engine";
    const Prefix other(temp.file("prefix"));
    fs::copy_file(builtHelper, other.helper, fs::copy_options::overwrite_existing);
    writeText(other.engine, "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    const std::string installed = EngineRunner::defaultInstalledSMCDir() + "/fanwarden";

    const bool ran = inPrivateMounts([&] {
        const HelperRun refused = runAs(other.helper, other.helper, {});
        EXPECT_EQ(refused.status, PrivilegedHelpers::failed);
        const std::string expected = other.engine + " is not the engine built with this helper (SHA-256 " +
                                     sha256Hex(readText(other.engine)) + ", expected " +
                                     sha256Hex(readText(FANWARDEN_PATH)) + ")\n";
        EXPECT_EQ(refused.errors, expected);
        EXPECT_FALSE(fs::exists(installed));

        const HelperRun run = runAs(builtHelper, builtHelper, {});
        EXPECT_EQ(run.status, PrivilegedHelpers::done) << run.errors;
        expectInstalledCopyOf(FANWARDEN_PATH);
    });
    if (!ran)
        GTEST_SKIP() << "no mounts of its own for a child process here";
}

// What the two administrator prompts can make of a user's files, end to end: the move helper makes
// the user's own release root's in /opt/Ventrix, and refuses another user's; the install helper of
// that release makes its engine set-user-ID root only when it is the engine built with the helper.
TEST(PrivilegedHelpers, TheBuiltHelpersChainedMakeOnlyTheEngineBuiltWithThemSetUserID) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    constexpr uid_t kOtherUser = 65533;
    // A release as a user unpacks it: the built programs, or another program as its engine.
    const auto makeUsersRelease = [](const std::string& folder, const std::string& engine, uid_t owner) {
        fs::create_directories(folder + "/bin");
        fs::create_directories(folder + "/libexec/ventrix");
        fs::create_directories(folder + "/share/ventrix");
        fs::copy_file(engine, folder + "/bin/fanwarden");
        writeText(folder + "/bin/ventrix", "program");
        fs::copy_file(VENTRIX_BUILD_DIR "/libexec/ventrix/ventrix-install-engine",
                      folder + "/libexec/ventrix/ventrix-install-engine");
        writeText(folder + "/" + ReleaseFolder::markPath,
                  "bin/fanwarden\nbin/ventrix\nlibexec/ventrix/ventrix-install-engine\n");
        EXPECT_TRUE(giveTo(folder, owner));
    };
    TempFolder temp;
    const std::string moveHelper = VENTRIX_BUILD_DIR "/libexec/ventrix/ventrix-move-release";
    const std::string installHelper =
        std::string(AppMover::destination) + "/libexec/ventrix/ventrix-install-engine";
    const std::string installed = EngineRunner::defaultInstalledSMCDir() + "/fanwarden";
    const std::string shell = temp.file("shell");
    writeText(shell, "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    fs::permissions(shell, fs::perms(0755));

    const bool ran = inPrivateMounts([&] {
        // Another user's release, asked for by nobody: refused, nothing made root's.
        makeUsersRelease(temp.file("theirs/Ventrix"), FANWARDEN_PATH, kOtherUser);
        HelperRun run = runAs(moveHelper, moveHelper, {temp.file("theirs/Ventrix")}, std::to_string(kNobody));
        EXPECT_EQ(run.status, PrivilegedHelpers::badArguments);
        EXPECT_EQ(run.errors, temp.file("theirs/Ventrix") +
                                  " belongs to uid 65533, not to uid 65534 who asked to "
                                  "move it.\n");
        EXPECT_FALSE(fs::exists(AppMover::destination));

        // Nobody's own release with a shell for an engine: moved, but the shell is not installed.
        makeUsersRelease(temp.file("mine/Ventrix"), shell, kNobody);
        run = runAs(moveHelper, moveHelper, {temp.file("mine/Ventrix")}, std::to_string(kNobody));
        EXPECT_EQ(run.status, PrivilegedHelpers::done) << run.errors;
        run = runAs(installHelper, installHelper, {});
        EXPECT_EQ(run.status, PrivilegedHelpers::failed);
        EXPECT_TRUE(
            run.errors.starts_with(std::string(AppMover::destination) +
                                   "/bin/fanwarden is not the engine built with this helper (SHA-256 "))
            << run.errors;
        EXPECT_FALSE(fs::exists(installed));

        // Nobody's own release of the engine built with the helper: moved and installed.
        makeUsersRelease(temp.file("built/Ventrix"), FANWARDEN_PATH, kNobody);
        run = runAs(moveHelper, moveHelper, {temp.file("built/Ventrix")}, std::to_string(kNobody));
        EXPECT_EQ(run.status, PrivilegedHelpers::done) << run.errors;
        run = runAs(installHelper, installHelper, {});
        EXPECT_EQ(run.status, PrivilegedHelpers::done) << run.errors;
        expectInstalledCopyOf(FANWARDEN_PATH);
    });
    if (!ran)
        GTEST_SKIP() << "no mounts of its own for a child process here";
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
