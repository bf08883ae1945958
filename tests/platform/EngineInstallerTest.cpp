#include "services/EngineInstaller.h"

#include "PkexecCommandRunner.h"
#include "PrivateTempFolder.h"
#include "TempFolder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <glib.h>
#include <grp.h>
#include <optional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The application's layout under a folder whose name holds every character a shell would
// act on; running any part of it leaves a marker file beside the layout. It lives under /tmp and,
// when the tests run as root, belongs to an ordinary user; or, `privateToRoot`, it is root's in a
// folder no one else can write to, the only kind whose engine root installs.
struct Layout {
    TempFolder tmp;
    PrivateTempFolder priv;
    bool privateToRoot;
    std::string base = privateToRoot ? priv.path() : tmp.path();
    std::string markerRan = base + "/marker-ran";
    std::string odd = base + "/it's \"odd\" $HOME `touch " + markerRan + "` $(touch " + markerRan +
                      ") back\\slash ; touch " + markerRan + "\nnext line";
    std::string executable = odd + "/bin/ventrix";
    std::string packageCopy = odd + "/bin/fanwarden";
    std::string installedDir = odd + "/libexec/ventrix";
    std::string installedCopy = installedDir + "/fanwarden";
    // The install helper beside the program, where the installer looks for it. This stand-in
    // installs the engine beside itself into its own folder (the installed folder here), records
    // what it was given, and takes its time, as a password prompt does.
    std::string helper = installedDir + "/ventrix-install-engine";
    std::string helperArguments = installedDir + "/arguments";

    explicit Layout(bool privateToRoot = false) : privateToRoot(privateToRoot) {
        fs::create_directories(odd + "/bin");
        fs::create_directories(installedDir);
        writeText(executable, "");
        // Tells which copy ran by printing its own path.
        writeText(packageCopy, "#!/bin/sh\necho \"$0\"\n");
        fs::permissions(packageCopy, fs::perms(0755));
        writeText(helper, "#!/bin/sh\nhere=$(dirname -- \"$0\")\nprintf '%s|' \"$#\" \"$@\" > \"$here/arguments\"\n"
                          "sleep 0.3\ncp -- \"$here/../../bin/fanwarden\" \"$here/fanwarden\"\n");
        fs::permissions(helper, fs::perms(0755));
        // As root, hand everything to an ordinary user who may then work in it.
        if (::geteuid() != 0 || privateToRoot)
            return;
        for (const auto& entry : fs::recursive_directory_iterator(base))
            EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(::chown(base.c_str(), kNobody, kNobody), 0);
    }

    EngineRunner runner() const {
        return EngineRunner(EngineRunner::Options{executable, installedDir, std::chrono::seconds(5), {}});
    }

    std::set<std::string> files() const {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(base))
            if (!entry.is_directory())
                found.insert(entry.path().string());
        return found;
    }
};

struct AnsweringAlert : ConfirmationAlert {
    bool authorize = false;
    std::vector<std::string> shown;

    bool confirm(const std::string& message, const std::string& informativeText,
                 const std::string& acceptTitle, const std::string& declineTitle) override {
        shown.push_back(message + " | " + informativeText + " | " + acceptTitle + " | " + declineTitle);
        return authorize;
    }
};

// Runs the scenario as an ordinary user: directly when the tests run as one, otherwise in a
// child process that gives up root first. Its failures fail the test either way.
void asOrdinaryUser(const std::function<void()>& scenario) {
    if (::geteuid() != 0) {
        scenario();
        return;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        scenario();
        std::fflush(stdout);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run as an ordinary user failed (see above)";
}

struct UserCase {
    const char* description;
    bool validCopyInstalled;
    bool simulated;
    bool promptIfMissing;
    bool authorize;
    bool asked;
    bool copied;
    bool result;
};

TEST(EngineInstaller, AsksAnOrdinaryUserAndTrustsOnlyTheFilesAfterwards) {
    const UserCase cases[] = {
        {"already installed", true, false, true, true, false, false, true},
        {"not to prompt", false, false, false, true, false, false, false},
        {"read-only mode", false, false, true, false, true, false, false},
        // The stand-in administrator is the user, so the copy is theirs and not privileged.
        {"authorized", false, false, true, true, true, true, false},
        {"simulated machine", false, true, true, true, false, false, false},
    };
    for (const UserCase& c : cases) {
        SCOPED_TRACE(c.description);
        if (c.validCopyInstalled && ::geteuid() != 0)
            continue; // only root can put a valid copy in place
        Layout layout;
        if (c.validCopyInstalled) {
            fs::create_directories(layout.installedDir);
            fs::copy_file(layout.packageCopy, layout.installedCopy);
            ASSERT_EQ(::chown(layout.installedCopy.c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(layout.installedCopy.c_str(), 04755), 0);
        }
        const std::set<std::string> before = layout.files();

        asOrdinaryUser([&] {
            const EngineRunner engine = layout.runner();
            AnsweringAlert alert;
            alert.authorize = c.authorize;
            // Runs the helper as the user, in place of asking polkit.
            PkexecCommandRunner admin("/usr/bin/env");
            EngineInstaller installer({engine, alert, admin}, c.simulated);

            // The main loop turns while the helper runs: polls would go on.
            int ticks = 0;
            const guint ticker = g_timeout_add(
                20,
                [](gpointer count) -> gboolean {
                    ++*static_cast<int*>(count);
                    return G_SOURCE_CONTINUE;
                },
                &ticks);
            std::optional<bool> result;
            installer.ensurePrivilegedSMCHelper(c.promptIfMissing, [&](bool privileged) { result = privileged; });
            const int ticksWhenAsked = ticks;
            while (!result)
                g_main_context_iteration(nullptr, TRUE);
            g_source_remove(ticker);
            EXPECT_EQ(*result, c.result);
            if (c.copied) {
                EXPECT_GE(ticks - ticksWhenAsked, 5) << "the main loop waited for the helper";
            }

            if (c.asked) {
                EXPECT_EQ(alert.shown, std::vector<std::string>{
                                           "Ventrix Hardware Permission Required | Ventrix needs one-time "
                                           "administrator permission to install its native SMC helper in " +
                                           layout.installedDir +
                                           ". You will not be asked again. | Authorize | Read-Only Mode"});
            } else {
                EXPECT_TRUE(alert.shown.empty());
            }
            std::set<std::string> expected = before;
            if (c.copied) {
                expected.insert(layout.installedCopy);
                expected.insert(layout.helperArguments);
                EXPECT_EQ(readText(layout.installedCopy), readText(layout.packageCopy));
                // No arguments: the helper installs the engine beside itself and takes no path.
                EXPECT_EQ(readText(layout.helperArguments), "0|");
            }
            // Exactly that file copied: no marker, nothing else.
            EXPECT_EQ(layout.files(), expected);
        });
    }
}

// As root there is no prompt, but the same checks as the helper's: only an engine no one but root
// could have written becomes root's.
TEST(EngineInstaller, InstallsDirectlyAsRootAndTheRunnerThenUsesTheCopy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct RootCase {
        const char* description;
        bool privateToRoot;
        bool simulated;
        bool installed;
    };
    const RootCase cases[] = {
        {"root's own layout", true, false, true},
        {"a layout an ordinary user could have written", false, false, false},
        {"simulated machine", true, true, false},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.description);
        Layout layout(c.privateToRoot);
        if (const std::string open = layout.priv.openToOthers(); c.privateToRoot && !open.empty())
            GTEST_SKIP() << open << " is writable by others, so no engine under it can be trusted";
        // An out-of-date copy from an earlier version is replaced.
        fs::create_directories(layout.installedDir);
        writeText(layout.installedCopy, "older engine");
        const EngineRunner engine = layout.runner();
        AnsweringAlert alert;
        PkexecCommandRunner admin("/usr/bin/false");
        EngineInstaller installer({engine, alert, admin}, c.simulated);

        std::optional<bool> result;
        installer.ensurePrivilegedSMCHelper(true, [&](bool privileged) { result = privileged; });
        // Root writes to the fans either way.
        EXPECT_EQ(result, std::optional<bool>(true));
        EXPECT_TRUE(alert.shown.empty());

        struct stat installed {};
        ASSERT_EQ(::stat(layout.installedCopy.c_str(), &installed), 0);
        if (!c.installed) {
            EXPECT_EQ(readText(layout.installedCopy), "older engine");
            EXPECT_EQ(installed.st_mode & 07000, 0u);
            continue;
        }
        EXPECT_EQ(installed.st_uid, 0u);
        EXPECT_EQ(installed.st_gid, 0u);
        EXPECT_EQ(installed.st_mode & 07777, 04755u);
        EXPECT_EQ(readText(layout.installedCopy), readText(layout.packageCopy));
        EngineRunner after = layout.runner();
        EXPECT_TRUE(after.isInstalledHelperValid());
        EXPECT_EQ(after.runSMC({}), layout.installedCopy + "\n");
    }
}

} // namespace
