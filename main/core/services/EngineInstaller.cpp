#include "services/EngineInstaller.h"

#include "support/ShellWord.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

} // namespace

EngineInstaller::EngineInstaller(Services services, bool simulatedMachine)
    : services_(services), simulatedMachine_(simulatedMachine) {}

bool EngineInstaller::ensurePrivilegedSMCHelper(bool promptIfMissing) {
    const EngineRunner& engine = services_.engine;
    if (simulatedMachine_)
        return engine.isSMCHelperPrivileged();
    if (::geteuid() == 0) {
        installDirectly();
        return engine.isSMCHelperPrivileged();
    }
    if (engine.isSMCHelperPrivileged())
        return true;
    if (!promptIfMissing)
        return false;
    if (services_.alert.confirm(alertMessage, alertInformativeText(engine.installedSMCDir()), authorizeButton,
                                readOnlyButton))
        services_.admin.runAsAdmin(
            installCommandLine(engine.smcBinaryPath(), engine.installedSMCDir(), engine.installedSMCPath()),
            passwordPrompt);
    return engine.isSMCHelperPrivileged();
}

std::string EngineInstaller::installCommandLine(const std::string& packageCopy,
                                                const std::string& installedDir,
                                                const std::string& installedPath) {
    const std::string target = shellQuoted(installedPath);
    return "mkdir -p -- " + shellQuoted(installedDir) + " && cp -f -- " + shellQuoted(packageCopy) + " " +
           target + " && chown 0:0 -- " + target + " && chmod 4755 -- " + target;
}

std::string EngineInstaller::alertInformativeText(const std::string& installedDir) {
    return "Ventrix needs one-time administrator permission to install its native SMC helper in " +
           installedDir + ". You will not be asked again.";
}

void EngineInstaller::installDirectly() const {
    const EngineRunner& engine = services_.engine;
    const std::string& target = engine.installedSMCPath();
    std::error_code ignored;
    fs::create_directories(engine.installedSMCDir(), ignored);
    fs::remove(target, ignored);
    fs::copy_file(engine.smcBinaryPath(), target, fs::copy_options::overwrite_existing, ignored);
    // Ownership first: changing it clears the set-user-ID bit. Failures show in the re-check.
    [[maybe_unused]] const int owned = ::chown(target.c_str(), 0, 0);
    ::chmod(target.c_str(), 04755);
}
