#pragma once

#include "services/PlatformServices.h"

#include <string>

// Runs the line as `pkexec /bin/sh -c LINE`: polkit asks for the administrator's password. Its
// prompt is the message of Ventrix's polkit action when that is installed, so the text given
// here is not shown by pkexec itself.
class PkexecCommandRunner : public AdminCommandRunner {
  public:
    // `launcher` is found by this path only, never by a search.
    explicit PkexecCommandRunner(std::string launcher = "/usr/bin/pkexec");

    Result runAsAdmin(const std::string& shellLine, const std::string& prompt) override;

  private:
    std::string launcher_;
};
