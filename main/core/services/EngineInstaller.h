#pragma once

#include "fanwarden/EngineRunner.h"
#include "services/PlatformServices.h"

#include <functional>
#include <string>
#include <vector>

// Puts the root-owned, set-user-ID copy of the engine in place that fan writes need, asking the
// user first. Whether it is needed, and whether it worked, is always read from the files.
// Main thread only. The installation itself is the install helper run through pkexec, which
// returns at once, so polls go on while polkit asks for the password.
class EngineInstaller {
  public:
    struct Services {
        const EngineRunner& engine;
        ConfirmationAlert& alert;
        AdminCommandRunner& admin;
    };

    // The alert asking for the installation.
    static constexpr const char* alertMessage = "Ventrix Hardware Permission Required";
    static constexpr const char* authorizeButton = "Authorize";
    static constexpr const char* readOnlyButton = "Read-Only Mode";
    static constexpr const char* passwordPrompt =
        "Ventrix needs one-time administrator permission to install its native SMC fan helper.";
    static std::string alertInformativeText(const std::string& installedDir);

    // A simulated machine needs no privileges, so the installer then leaves everything alone.
    EngineInstaller(Services services, bool simulatedMachine);

    // Calls `done` with true when the engine can run privileged afterwards: at once, or when the
    // password prompt is over. A call while an installation is under way waits for that one.
    void ensurePrivilegedSMCHelper(bool promptIfMissing, std::function<void(bool privileged)> done);

  private:
    // As root already: the same steps without the shell, each tried whatever the one before did.
    void installDirectly() const;

    void finishInstalling();

    Services services_;
    bool simulatedMachine_;
    bool installing_ = false;
    std::vector<std::function<void(bool)>> waiting_;
};
