#include "support/SimulatorProcess.h"

#include "support/RunningProgram.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const char* const kProgramName = "ventrix-simulator";

} // namespace

std::string SimulatorProcess::programBesideUs() {
    return (std::filesystem::path(runningProgramPath()).parent_path() / kProgramName).string();
}

SimulatorProcess::SimulatorProcess(std::string machineFile, std::string program)
    : machineFile_(std::move(machineFile)), program_(std::move(program)) {}

SimulatorProcess::~SimulatorProcess() {
    stop();
}

bool SimulatorProcess::start() {
    if (pid_ > 0)
        return true;
    if (::access(program_.c_str(), X_OK) != 0)
        return false;
    // Everything the child needs is made before the fork: between fork and exec a
    // multi-threaded parent's child may only make async-signal-safe calls.
    std::vector<std::string> words{program_, "run", machineFile_, "--load", "wave"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the line above: then nobody would stop us.
        if (::getppid() != parent)
            ::_exit(0);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    pid_ = pid;
    return true;
}

void SimulatorProcess::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}
