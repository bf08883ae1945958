#pragma once

#include "PlatformServices.h"

// Runs the line as `pkexec /bin/sh -c LINE`: polkit asks for the administrator's password. The
// prompt is the polkit action's message, so the text given here is not shown by pkexec itself.
class PkexecCommandRunner : public AdminCommandRunner {
  public:
    Result runAsAdmin(const std::string& shellLine, const std::string& prompt) override;
};
