#pragma once

#include <map>
#include <string>

// The control loop without any window: re-applies the saved preset, polls every 1.5 seconds,
// and on SIGINT, SIGTERM, SIGHUP or SIGQUIT hands every fan back to the system before it exits. A
// simulated Mac of our own moves meanwhile, animated by ventrix-simulator.
class HeadlessApp {
  public:
    struct Options {
        bool verbose = false;
        // Set for every engine run on top of the inherited environment.
        std::map<std::string, std::string> engineEnvironment;
        // A machine file of our own that ventrix-simulator brings to life while we run.
        std::string animatedMachine;
        // The Prometheus metrics file, when asked for; its folder exists.
        std::string metricsFile;
        // The sysfs folder whose hwmon devices are read beside the SMC; none when empty.
        std::string hwmonRoot;
    };

    explicit HeadlessApp(Options options);

    // Returns the process's exit status once a signal has ended the loop.
    int run();

  private:
    Options options_;
};
