#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `work` without root's right to read every file: directly for an ordinary user; as root,
// in a child process that has become nobody, with `folder` opened to everyone first. True when
// the work ran to its end and returned true.
inline bool runUnprivileged(const std::string& folder, const std::function<bool()>& work) {
    if (::geteuid() != 0)
        return work();
    ::chmod(folder.c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        ::_exit(work() ? 0 : 2);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
