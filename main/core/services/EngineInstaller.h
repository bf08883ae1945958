#pragma once

#include "engine/EngineRunner.h"
#include "services/PlatformServices.h"

#include <string>

// Puts the root-owned, set-user-ID copy of the engine in place that fan writes need, asking the
// user first. Whether it is needed, and whether it worked, is always read from the files.
// Main thread only: the alert and the administrator's password prompt are modal.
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

    // True when the engine can run privileged afterwards.
    bool ensurePrivilegedSMCHelper(bool promptIfMissing = true);

    // The installation as one shell command line: each step only after the previous one
    // worked, every path a single-quoted word so the shell interprets none of its characters.
    static std::string installCommandLine(const std::string& packageCopy, const std::string& installedDir,
                                          const std::string& installedPath);

  private:
    // As root already: the same steps without the shell, each tried whatever the one before did.
    void installDirectly() const;

    Services services_;
    bool simulatedMachine_;
};
