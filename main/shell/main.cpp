// ventrix: the fan-control application. For now it runs headless only; the window comes later.
#include "CommandLine.h"
#include "CrashGuard.h"
#include "HeadlessApp.h"
#include "RemoteControl.h"
#include "SimulatedMachine.h"
#include "VentrixVersion.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kUsageError = 2;

int usageError(const std::vector<std::string>& profiles) {
    std::fputs(CommandLine::usage(profiles).c_str(), stderr);
    return kUsageError;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> profiles = SimulatedMachine::shippedProfiles();
    const auto line = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (line && line->help) {
        std::fputs(CommandLine::usage(profiles).c_str(), stdout);
        return 0;
    }
    if (line && line->version) {
        std::printf("ventrix %s\n", kVentrixVersion);
        return 0;
    }
    if (line && line->crashGuard)
        return CrashGuard::watch();
    if (line && line->remotePreset)
        return sendToRunningInstance("active-preset", *line->remotePreset);
    if (line && line->remoteSetFan)
        return sendToRunningInstance("set-fan", line->remoteSetFan->dump());
    if (!line || !line->headless)
        return usageError(profiles);

    HeadlessApp::Options options;
    options.verbose = line->verbose;
    if (line->simulateProfile) {
        if (std::find(profiles.begin(), profiles.end(), *line->simulateProfile) == profiles.end()) {
            std::fprintf(stderr, "ventrix: no simulated machine named \"%s\"\n",
                         line->simulateProfile->c_str());
            return usageError(profiles);
        }
        const SimulatedMachine machine(*line->simulateProfile);
        std::string error;
        if (!machine.prepare(error)) {
            std::fprintf(stderr, "ventrix: %s\n", error.c_str());
            return 1;
        }
        options.engineEnvironment["FANWARDEN_SIMULATOR"] = machine.workingCopyPath();
    }
    return HeadlessApp(std::move(options)).run();
}
