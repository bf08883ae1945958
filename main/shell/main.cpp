// ventrix: the fan-control application, as a desktop application or headless.
#include "CommandLine.h"
#include "RemoteControl.h"
#include "SimulatedMachine.h"
#include "VentrixVersion.h"
#include "desktop/SimulatedMachineNote.h"
#include "headless/HeadlessApp.h"
#include "window/AppDelegate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Kept apart from 1, which failed runs and commands return, and from kRemoteNoAnswer, 3. A bad
// metrics path and a missing display return it too.
constexpr int kUsageError = 2;

int usageError(const std::vector<std::string>& profiles) {
    std::fputs(CommandLine::usage(profiles).c_str(), stderr);
    return kUsageError;
}

// A variable that is set but empty counts as unset.
bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The metrics file the command line names, else the environment's; empty for none. A folder
// that is not there now is a mistake to report at once, not to find in an empty dashboard later.
bool chooseMetricsFile(const CommandLine& line, std::string& path) {
    const char* fromEnvironment = std::getenv("VENTRIX_METRICS_FILE");
    // The option's presence decides, not its content: an empty one would still override the
    // variable and mean no file.
    path = line.metricsFile ? *line.metricsFile : (fromEnvironment != nullptr ? fromEnvironment : "");
    if (path.empty())
        return true;
    const std::filesystem::path file(path);
    // A bare name such as ventrix.prom has an empty parent path, which is no directory, so the
    // working directory stands in.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::error_code error;
    // With the error_code overload a failed lookup answers false instead of throwing, so it is
    // reported like a missing folder.
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "ventrix: cannot write metrics to %s: the folder %s does not exist\n",
                     path.c_str(), folder.c_str());
        return false;
    }
    // A path such as /tmp/ passes the folder check, since its parent is /tmp, but has no file
    // name. The second test catches /tmp itself.
    if (!file.has_filename() || std::filesystem::is_directory(file, error)) {
        std::fprintf(stderr, "ventrix: cannot write metrics to %s: it is a folder, not a file\n",
                     path.c_str());
        return false;
    }
    return true;
}

// Where the hwmon devices read beside the SMC are: the machine's own /sys, but on a simulated Mac
// its own, the tree ventrix-simulator keeps beside its machine file. VENTRIX_SYSFS_ROOT (for tests)
// names a fixture tree in their place; the application is not privileged, so this reaches
// nothing the user could not read.
std::string chooseHwmonRoot(const std::string& simulatedMachine) {
    if (const char* root = std::getenv("VENTRIX_SYSFS_ROOT"); root != nullptr && *root != '\0')
        return root;
    return simulatedMachine.empty() ? "/sys" : simulatedMachine + ".sysfs";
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
    if (line && line->remotePreset)
        return sendToRunningInstance("active-preset", *line->remotePreset);
    if (line && line->remoteSetFan)
        return sendFanCommandToRunningInstance(*line->remoteSetFan);
    if (!line)
        return usageError(profiles);
    std::string metricsFile;
    if (!chooseMetricsFile(*line, metricsFile))
        return kUsageError;
    if (!line->headless && !hasDisplay()) {
        std::fputs("ventrix: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "use --headless to run without a window\n",
                   stderr);
        return kUsageError;
    }

    std::map<std::string, std::string> engineEnvironment;
    std::string animatedMachine;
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
        engineEnvironment["FANWARDEN_SIMULATOR"] = machine.workingCopyPath();
        // Our own copy, so we animate it; a file the caller names is the caller's.
        animatedMachine = machine.workingCopyPath();
    }

    // A simulator named by the caller counts too.
    const char* inherited = std::getenv("FANWARDEN_SIMULATOR");
    const bool simulated = line->simulateProfile.has_value() || inherited != nullptr;
    const std::string hwmonRoot =
        chooseHwmonRoot(!animatedMachine.empty() ? animatedMachine : (inherited != nullptr ? inherited : ""));
    if (line->headless)
        return HeadlessApp({line->verbose, std::move(engineEnvironment), std::move(animatedMachine),
                            std::move(metricsFile), hwmonRoot})
            .run();
    AppDelegate::Options options;
    options.verbose = line->verbose;
    // The simulated Mac needs no privilege.
    options.simulate = simulated;
    if (line->simulateProfile)
        options.simulatedMachine = *line->simulateProfile;
    else if (inherited != nullptr)
        options.simulatedMachine = simulatedMachineName(inherited);
    options.moved = line->moved;
    options.engineEnvironment = std::move(engineEnvironment);
    options.animatedMachine = std::move(animatedMachine);
    options.metricsFile = std::move(metricsFile);
    options.hwmonRoot = hwmonRoot;
    if (const char* rest = std::getenv("VENTRIX_PAGE_REST_SECONDS"); rest != nullptr && std::atof(rest) > 0)
        options.pageRestSeconds = std::atof(rest);
    return AppDelegate(std::move(options)).run();
}
