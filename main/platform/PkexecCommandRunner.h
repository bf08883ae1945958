#pragma once

#include "services/PlatformServices.h"

#include <string>

// Runs a helper as `pkexec HELPER ARGUMENTS...`, without a shell. polkit shows the message of the
// action that names that helper (com.halvane.Ventrix.policy), which carries the job's prompt; a
// helper no installed action names gets polkit's general text, so the prompt is also what the
// failure reason names. The main loop runs on while polkit asks.
class PkexecCommandRunner : public AdminCommandRunner {
  public:
    // `launcher` is found by this path only, never by a search.
    explicit PkexecCommandRunner(std::string launcher = "/usr/bin/pkexec");

    void runAsAdmin(const Job& job, std::function<void(Result)> done) override;

  private:
    std::string launcher_;
};
