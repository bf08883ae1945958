#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

// What the kernel's stat line says of a process, or of one of its threads: the parts the tests
// and benchmarks look at.
struct ProcessStat {
    pid_t pid = 0;
    std::string name; // in brackets in the line: the program's (cut to 15 characters) or the thread's
    char state = 0;   // R, S, D, Z, ...
    pid_t parent = 0;
    long long ticks = 0;              // utime + stime, in clock ticks
    long long reapedTicks = 0;        // cutime + cstime: the children it has waited for
    unsigned long long startTime = 0; // tells a reused process id apart
};

// From /proc/PID/stat or /proc/PID/task/TID/stat; nothing once it is gone.
inline std::optional<ProcessStat> readProcessStat(const std::filesystem::path& statPath) {
    std::ifstream in(statPath);
    const std::string line{std::istreambuf_iterator<char>(in), {}};
    // The name may hold spaces and brackets of its own: it ends at the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
        return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    // From the state on: field N of the line is fields[N - 3].
    const std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
    if (fields.size() < 20)
        return std::nullopt;
    ProcessStat stat;
    stat.pid = std::stoi(line.substr(0, open));
    stat.name = line.substr(open + 1, close - open - 1);
    stat.state = fields[0][0];
    stat.parent = std::stoi(fields[1]);
    stat.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    stat.reapedTicks = std::stoll(fields[13]) + std::stoll(fields[14]);
    stat.startTime = std::stoull(fields[19]);
    return stat;
}

inline std::optional<ProcessStat> readProcessStat(pid_t pid) {
    return readProcessStat("/proc/" + std::to_string(pid) + "/stat");
}

// Every process running now.
inline std::vector<ProcessStat> allProcessStats() {
    std::vector<ProcessStat> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (auto stat = readProcessStat(entry.path() / "stat"))
            all.push_back(std::move(*stat));
    }
    return all;
}

// The process's proportional set size ("Pss:" of its smaps_rollup): its own memory, and each
// page it shares counted at its share. In kB; -1 once it is gone.
inline long pssKilobytes(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("Pss:"))
            return std::atol(line.c_str() + 4);
    return -1;
}

// The children of `parent` running now whose name begins so (names are cut to 15 characters:
// WebKit's are "WebKitWebProces" and "WebKitNetworkPr").
inline std::vector<pid_t> childrenNamed(pid_t parent, const std::string& prefix) {
    std::vector<pid_t> found;
    for (const ProcessStat& process : allProcessStats())
        if (process.parent == parent && process.name.starts_with(prefix))
            found.push_back(process.pid);
    return found;
}
