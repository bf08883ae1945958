/*
 * Runs a program as a child process and gathers what it prints, so that a test can wait for its
 * output or its end. The constructor connects the child's standard output and error to two pipes,
 * and both waits call readFor in short slices, which moves bytes from the pipes into the collected
 * texts. Reading while waiting matters, since a child blocks once a pipe is full. A descriptor of
 * -1 means a closed pipe, and a stored status means that the child has been collected and its
 * process id must not be used to kill it.
 */
#include "VentrixProcess.h"

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings themselves, so `texts` must outlive them unchanged. The null
// at the end is how execve finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

#ifdef VENTRIX_PATH
// Only test programs built beside ventrix know where it is.
VentrixProcess::VentrixProcess(const std::vector<std::string>& arguments, const Environment& environment)
    : VentrixProcess(VENTRIX_PATH, arguments, environment) {}
#endif

VentrixProcess::VentrixProcess(const std::string& program, const std::vector<std::string>& arguments,
                               const Environment& environment) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The child does not inherit the environment of the tests: it gets the given variables and,
    // unless these name them already, the sanitizer options.
    std::vector<std::string> envp;
    for (const auto& [name, value] : environment)
        envp.push_back(name + "=" + value);
    // A sanitized build's settings (leak suppressions above all) reach the program under test.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name); value != nullptr && environment.count(name) == 0)
            envp.push_back(std::string(name) + "=" + value);
    // Both lists are ready before the fork, so the child has only system calls to make before it
    // becomes the program.
    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> envpPointers = pointersTo(envp);

    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
        return;
    pid_ = ::fork();
    // The child keeps only the duplicated write ends. The parent closes its own copies too, since
    // a pipe reports its end only when no write end is open. Exit code 127 says that the program
    // could not be started, as in a shell.
    if (pid_ == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        // Every signal at its default, as ctest starts a test, whatever ran the tests: the program
        // keeps a quit signal its starter ignores (as under nohup), and the tests send them all.
        for (int number = 1; number < NSIG; ++number)
            ::signal(number, SIG_DFL);
        ::execve(argvPointers[0], argvPointers.data(), envpPointers.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

VentrixProcess::~VentrixProcess() {
    // Without a stored status the child has not been collected, so it is killed and waited for and
    // does not linger as a zombie.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
}

void VentrixProcess::signal(int number) const {
    // For kill, 0 and -1 mean a process group or every process within reach, so only a real
    // process id may be passed.
    if (pid_ > 0)
        ::kill(pid_, number);
}

// With the read end gone, the program's next write to standard output meets a broken pipe. Setting
// -1 keeps readFor and the destructor off the closed descriptor.
void VentrixProcess::closeOutput() {
    if (outFd_ >= 0)
        ::close(outFd_);
    outFd_ = -1;
}

// False means that both pipes are closed and there is nothing left to wait on; a slice that passes
// without output still gives true.
bool VentrixProcess::readFor(std::chrono::milliseconds slice) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0)
        return false;
    if (::poll(fds, 2, static_cast<int>(slice.count())) <= 0)
        return true;
    int* owners[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // poll skips negative descriptors and leaves their events at 0. Any event leads to a read,
        // not only POLLIN, because a hangup may come alone and the read then finds the end.
        if (fds[i].revents == 0)
            continue;
        char buffer[4096];
        // One read takes at most 4096 bytes, and the rest waits for the next call. A count of 0 or
        // an error closes this pipe and leaves the other one open.
        const ssize_t count = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (count > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(count));
        } else {
            ::close(*owners[i]);
            *owners[i] = -1;
        }
    }
    return true;
}

bool VentrixProcess::waitForOutput(const std::function<bool(const std::string&)>& predicate,
                                   std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    // The predicate sees all the standard output so far, not just the newest piece, and is asked
    // once more when time runs out or both pipes close.
    while (!predicate(out_)) {
        if (Clock::now() >= deadline || !readFor(std::chrono::milliseconds(100)))
            return predicate(out_);
    }
    return true;
}

// Gives the exit code, or the negated signal number, so a child ended by SIGKILL gives -9. No
// value means that the time ran out; a later call returns the stored status.
std::optional<int> VentrixProcess::waitForExit(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_ && pid_ > 0) {
        int status = 0;
        // WNOHANG returns at once, so the loop can go on emptying the pipes of a child that is
        // still writing.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
        // With both pipes closed readFor returns at once, and without the sleep this loop would
        // spin.
        if (!readFor(std::chrono::milliseconds(50)))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // What is still in the pipes once the program has gone.
    const auto drainUntil = Clock::now() + std::chrono::seconds(2);
    // The time is bounded because a process started by the child may still hold a write end open,
    // and the pipe would then not end.
    while ((outFd_ >= 0 || errFd_ >= 0) && Clock::now() < drainUntil)
        readFor(std::chrono::milliseconds(100));
    return status_;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    // The condition is checked before the clock, so it is tried at least once even with a limit of
    // zero.
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
