#pragma once

#include <string>
#include <sys/types.h>

// The animated simulated Mac: `ventrix-simulator run FILE --load wave` as a child process that
// ends with the application. Destroying this stops it; should the application be killed
// outright, the kernel's parent-death signal stops it instead. That signal follows the
// thread that started the child, so start it from the main thread.
class SimulatorProcess {
  public:
    // ventrix-simulator beside the running program, where the engine is found too.
    static std::string programBesideUs();

    explicit SimulatorProcess(std::string machineFile, std::string program = programBesideUs());
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // False when the program is missing or cannot be started.
    bool start();
    // Lets it finish its step and waits for it to exit; nothing when it is not running.
    void stop();

    const std::string& program() const { return program_; }

  private:
    std::string machineFile_;
    std::string program_;
    pid_t pid_ = -1;
};
