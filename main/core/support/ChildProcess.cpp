#include "support/ChildProcess.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Deadline = std::chrono::steady_clock::time_point;

int millisecondsUntil(Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// True once the descriptor is readable or hung up; false when the deadline passes first.
bool waitReadable(int fd, Deadline deadline) {
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

std::optional<std::string> readToEnd(int fd, Deadline deadline) {
    std::string output;
    char buffer[16384];
    for (;;) {
        if (!waitReadable(fd, deadline))
            return std::nullopt;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            output.append(buffer, static_cast<size_t>(count));
        else if (count == 0)
            return output;
        else if (errno != EINTR)
            return std::nullopt;
    }
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Children given up on at their deadline. One that cannot be killed (a set-user-ID engine
// that became root) is reaped by a later run once it has ended by itself.
std::mutex stragglersMutex;
std::vector<pid_t> stragglers;

bool reapIfEnded(pid_t pid) {
    pid_t result;
    do {
        result = ::waitpid(pid, nullptr, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result != 0;
}

void giveUpOn(pid_t pid) {
    ::kill(pid, SIGKILL);
    if (reapIfEnded(pid))
        return;
    std::lock_guard lock(stragglersMutex);
    stragglers.push_back(pid);
}

void reapStragglers() {
    std::lock_guard lock(stragglersMutex);
    std::erase_if(stragglers, reapIfEnded);
}

// True once the child has exited (it is not reaped yet), false when the deadline passes
// first; nothing where the kernel has no pidfd to wait on.
std::optional<bool> exitedBy(pid_t pid, Deadline deadline) {
#ifdef SYS_pidfd_open
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const bool exited = waitReadable(pidfd, deadline);
        ::close(pidfd);
        return exited;
    }
#endif
    return std::nullopt;
}

// A program may close its output and keep running, so the wait for its exit has the same
// deadline. Without pidfd support the wait falls back to blocking.
bool waitForExit(pid_t pid, Deadline deadline) {
    if (exitedBy(pid, deadline) == false)
        return false;
    reap(pid);
    return true;
}

// A pipe that holds a whole engine report lets the child write it all and exit unwatched: the run
// then wakes once, at the exit, not at every chunk the child's output buffer flushes. More than
// this would hold the child until its deadline.
constexpr int kRoomyPipeBytes = 1 << 20;

} // namespace

std::vector<std::string> environmentFor(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited entry for a name we set would shadow ours: getenv takes the first match.
        if (!overrides.contains(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    for (const auto& [name, value] : overrides)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::optional<std::string> runChildProcess(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& environment,
                                           std::chrono::milliseconds limit) {
    reapStragglers();
    // Close-on-exec, so engines started at the same time from other threads do not inherit
    // this pipe and hold it open past this child's exit.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    const int readEnd = pipeEnds[0];
    const int writeEnd = pipeEnds[1];
    const bool roomy = ::fcntl(readEnd, F_SETPIPE_SZ, kRoomyPipeBytes) >= kRoomyPipeBytes;

    // The child gets 0-2 and nothing else of ours, default signal handling with nothing
    // blocked, and a process group of its own: a terminal's Ctrl+C reaches the application,
    // which hands the fans back, and not an engine in the middle of a write.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t allSignals;
    sigset_t noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &allSignals);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argvTexts{program};
    argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envTexts = environmentFor(environment);
    std::vector<char*> argv = pointersTo(argvTexts);
    std::vector<char*> envp = pointersTo(envTexts);

    pid_t pid = 0;
    const int spawnError =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(writeEnd);
    if (spawnError != 0) {
        ::close(readEnd);
        return std::nullopt;
    }

    const Deadline deadline = std::chrono::steady_clock::now() + limit;
    const std::optional<bool> exitedFirst = roomy ? exitedBy(pid, deadline) : std::nullopt;
    std::optional<std::string> output;
    if (exitedFirst != false)
        output = readToEnd(readEnd, deadline);
    ::close(readEnd);
    if (output && exitedFirst == true) {
        reap(pid);
    } else if (!output || !waitForExit(pid, deadline)) {
        giveUpOn(pid);
        return std::nullopt;
    }
    return output;
}
