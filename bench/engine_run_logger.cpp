// Stands in for fanwarden in the at-rest benchmark's private installation (FOLDER/bin/fanwarden):
// appends one line to FOLDER/engine.log, the microseconds of processor time this stand-in took
// and then its command line, and becomes the real engine, FOLDER/engine/fanwarden. The benchmark
// subtracts those microseconds, so the engine runs it reports cost what the real engine costs.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path();
    if (error)
        return 127;
    const std::string engine = (folder / "engine" / "fanwarden").string();

    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(" ") + argv[i];
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long long microseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                                   usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    const std::string line = std::to_string(microseconds) + arguments + "\n";
    // One write to a file opened for appending: lines of runs that overlap stay whole.
    const int log = ::open((folder / "engine.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0) {
        while (::write(log, line.data(), line.size()) < 0 && errno == EINTR) {
        }
        ::close(log);
    }

    argv[0] = const_cast<char*>(engine.c_str());
    ::execv(engine.c_str(), argv);
    return 127;
}
