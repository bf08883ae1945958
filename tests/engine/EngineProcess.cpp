/*
 * Starts the engine as a child process with a controlled environment and collects both output
 * streams and the exit status. Arguments and environment are prepared before the fork, so the
 * child only has to set up descriptors, change user if asked and exec. The machine file fixture
 * runs the engine through the same function on a file in its own temporary folder, which can be
 * read back afterwards.
 */
#include "EngineProcess.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Takes over fd and closes it. The loop ends once no process holds the pipe's write end any more.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

} // namespace

EngineRun run_engine(const std::vector<std::string>& arguments, const EngineOptions& options) {
    std::vector<std::string> environment;
    // Drops an inherited setting, so a run without a simulator really has none. The 20 characters
    // include the equals sign, so longer variable names are kept.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "FANWARDEN_SIMULATOR=", 20) != 0)
            environment.emplace_back(*entry);
    if (options.simulator)
        environment.push_back("FANWARDEN_SIMULATOR=" + *options.simulator);

    std::vector<std::string> words{options.binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    // The pointers refer into words and environment, so neither vector may change before the exec.
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (options.asUser) {
            gid_t group = *options.asUser;
            // setuid comes last because the group calls need the root rights it gives up.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.asUser) != 0)
                _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    // While the parent held these write ends, drain() would never see the end of the output.
    close(out[1]);
    close(err[1]);
    EngineRun run;
    run.out = drain(out[0]);
    run.err = drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string with_own_euid(std::string report) {
    static const std::regex euid("\"euid\": -?[0-9]+");
    return std::regex_replace(report, euid, "\"euid\": " + std::to_string(geteuid()));
}

MachineFileFixture::MachineFileFixture(const std::string& contents) {
    std::string pattern =
        (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/fanwarden-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    path_ = folder_ + "/machine.smc";
    std::ofstream(path_, std::ios::binary) << contents;
}

MachineFileFixture::~MachineFileFixture() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ignored);
}

std::string MachineFileFixture::contents() const {
    return read_file(path_);
}

EngineRun MachineFileFixture::run(const std::vector<std::string>& arguments) const {
    return run_engine(arguments, EngineOptions{path_, std::nullopt});
}
