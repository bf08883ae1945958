// The crash guard with the real program: fans handed back when ventrix dies, and only then.
#include "MachineText.h"
#include "TempFolder.h"
#include "VentrixProcess.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 20s;

// The process whose parent is `parent`, or -1.
pid_t childOf(pid_t parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state;
        pid_t ppid = 0;
        if (stat >> pid >> name >> state >> ppid && ppid == parent)
            return static_cast<pid_t>(std::stoi(pid));
    }
    return -1;
}

// The guard outlives ventrix; as our subreaper child we can wait for it to finish.
bool reaped(pid_t pid) {
    return eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, kLimit);
}

class CrashGuardRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::filesystem::create_directories(home.file("config/Ventrix"));
        writeText(home.file("config/Ventrix/settings.json"), R"({"active_preset": "Full Blast"})");
        writeText(machine,
                  readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-macbook-pro.smc"));
    }

    // Starts ventrix at "Full Blast" and returns once both fans are forced.
    std::unique_ptr<VentrixProcess> startForced() {
        auto ventrix = std::make_unique<VentrixProcess>(
            std::vector<std::string>{"--headless"},
            VentrixProcess::Environment{{"HOME", home.path()},
                                        {"XDG_CONFIG_HOME", home.file("config")},
                                        {"XDG_STATE_HOME", home.file("state")},
                                        {"FANWARDEN_SIMULATOR", machine}});
        EXPECT_TRUE(fansShow("01")) << ventrix->err();
        return ventrix;
    }

    bool fansShow(const std::string& mode) {
        return eventually([&] { return modeKeys() == mode + mode; }, kLimit);
    }
    std::string modeKeys() {
        const std::string text = readText(machine);
        return keyData(text, "F0Md") + keyData(text, "F1Md");
    }

    TempFolder home;
    const std::string machine = home.file("machine.smc");
};

TEST_F(CrashGuardRun, KilledVentrixHasItsFansHandedBack) {
    auto ventrix = startForced();
    pid_t guard = -1;
    ASSERT_TRUE(eventually([&] { return (guard = childOf(ventrix->pid())) > 0; }, kLimit));

    ventrix->signal(SIGKILL);
    EXPECT_EQ(ventrix->waitForExit(kLimit), -SIGKILL);
    EXPECT_TRUE(fansShow("00")) << modeKeys();
    EXPECT_TRUE(reaped(guard));
}

TEST_F(CrashGuardRun, CleanQuitLeavesTheFansToVentrixAlone) {
    auto ventrix = startForced();
    pid_t guard = -1;
    ASSERT_TRUE(eventually([&] { return (guard = childOf(ventrix->pid())) > 0; }, kLimit));
    // Held still while ventrix quits, so any release it made afterwards would show below.
    ::kill(guard, SIGSTOP);
    ventrix->signal(SIGTERM);
    EXPECT_EQ(ventrix->waitForExit(kLimit), 0);
    ASSERT_EQ(modeKeys(), "0000");

    // Forced again by someone else: a guard that released now would undo it.
    std::string text = readText(machine);
    for (const char* key : {"F0Md", "F1Md"})
        text = withKeyData(text, key, "01");
    writeText(machine, text);
    ::kill(guard, SIGCONT);
    EXPECT_TRUE(reaped(guard));
    EXPECT_EQ(modeKeys(), "0101");
}

} // namespace
