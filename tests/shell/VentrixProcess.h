#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The real ventrix program (or another of ours) as a child process with an environment of
// our own choosing, its standard output and error collected as they come.
class VentrixProcess {
  public:
    using Environment = std::map<std::string, std::string>;

    VentrixProcess(const std::vector<std::string>& arguments, const Environment& environment);
    VentrixProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const Environment& environment);
    // Kills the program if it is still running.
    ~VentrixProcess();
    VentrixProcess(const VentrixProcess&) = delete;
    VentrixProcess& operator=(const VentrixProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // Stops reading standard output, as a reader such as `head` does once it has enough.
    void closeOutput();
    // Reads output until the predicate holds for standard output or the limit passes.
    bool waitForOutput(const std::function<bool(const std::string&)>& predicate, std::chrono::seconds limit);
    // The exit status, -signal when killed, nothing when still running at the limit.
    std::optional<int> waitForExit(std::chrono::seconds limit);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    // Reads whatever arrives within the slice; false when both pipes have closed.
    bool readFor(std::chrono::milliseconds slice);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> status_;
};

// Waits for a condition on the file system, checking often, up to the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit);
