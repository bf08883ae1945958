#pragma once

#include "PlatformServices.h"

#include <string>

// Has polkit ask for the administrator's consent, with the message of Ventrix's own action when
// that is installed, and run the command line as root.
class PkexecCommandRunner : public AdminCommandRunner {
  public:
    // `launcher` is run as `launcher /bin/sh -c LINE`, found by this path only, never by a search.
    explicit PkexecCommandRunner(std::string launcher = "/usr/bin/pkexec");

    void runAsAdministrator(const std::string& commandLine) override;

  private:
    std::string launcher_;
};
