// Measures the processor time `ventrix-simulator run` takes: runs it on a copy of a machine
// file for a while, stops it, and divides the user and system time it used by the wall time.
// Goal: under 0.2 % of one core.
//
// Usage: BUILD/bin/simulator_cpu_share BUILD/bin/ventrix-simulator MACHINE_FILE [SECONDS]

#include "TempFolder.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: %s SIMULATOR MACHINE_FILE [SECONDS]\n", argv[0]);
        return 2;
    }
    const int duration = argc > 3 ? std::atoi(argv[3]) : 30;
    TempFolder folder;
    const std::string machine = folder.file("machine.smc");
    writeText(machine, readText(argv[2]));

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(argv[1], argv[1], "run", machine.c_str(), "--load", "wave", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(duration));
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not run\n", argv[1]);
        return 1;
    }
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::printf("ventrix-simulator run: %.3f s of CPU in %.1f s = %.3f %% of one core (goal: under 0.2 %%)\n",
                cpu, wall, 100.0 * cpu / wall);
    return 0;
}
