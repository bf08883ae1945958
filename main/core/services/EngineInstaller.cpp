#include "services/EngineInstaller.h"

#include "services/PrivilegedHelpers.h"

#include <sys/stat.h>
#include <utility>
#include <unistd.h>

EngineInstaller::EngineInstaller(Services services, bool simulatedMachine)
    : services_(services), simulatedMachine_(simulatedMachine) {}

void EngineInstaller::ensurePrivilegedSMCHelper(bool promptIfMissing, std::function<void(bool)> done) {
    const EngineRunner& engine = services_.engine;
    if (simulatedMachine_)
        return done(engine.isSMCHelperPrivileged());
    if (::geteuid() == 0) {
        installDirectly();
        return done(engine.isSMCHelperPrivileged());
    }
    if (engine.isSMCHelperPrivileged())
        return done(true);
    if (!promptIfMissing)
        return done(false);
    if (installing_) {
        waiting_.push_back(std::move(done));
        return;
    }
    if (!services_.alert.confirm(alertMessage, alertInformativeText(engine.installedSMCDir()), authorizeButton,
                                 readOnlyButton))
        return done(false);
    installing_ = true;
    waiting_.push_back(std::move(done));
    // The result says little (a cancelled prompt, a refusal): the files tell. The helper takes no
    // arguments: it installs the engine beside itself, which is this one when both ship together.
    services_.admin.runAsAdmin({PrivilegedHelpers::pathBeside(engine.smcBinaryPath(),
                                                              PrivilegedHelpers::installEngineProgram),
                                {},
                                passwordPrompt},
                               [this](const AdminCommandRunner::Result&) { finishInstalling(); });
}

void EngineInstaller::finishInstalling() {
    installing_ = false;
    const bool privileged = services_.engine.isSMCHelperPrivileged();
    // The list is emptied before the callbacks run, so one that asks again cannot change the list
    // being walked.
    for (const auto& done : std::exchange(waiting_, {}))
        done(privileged);
}

std::string EngineInstaller::alertInformativeText(const std::string& installedDir) {
    return "Ventrix needs one-time administrator permission to install its native SMC helper in " +
           installedDir + ". You will not be asked again.";
}

void EngineInstaller::installDirectly() const {
    // The helper's checks of who could have written the engine apply: as root, an engine that
    // someone else could have written is not made root's. Its digest check does not: this process
    // is root's already, and only the helper, which pkexec runs for any caller, is built with the
    // engine's digest. Failures show in the re-check.
    std::string ignored;
    PrivilegedHelpers::copyEngine(services_.engine.smcBinaryPath(), services_.engine.installedSMCDir(),
                                  std::nullopt, ignored);
}
