#include "fanwarden/EngineRunner.h"

#include "support/ChildProcess.h"
#include "support/JsonFile.h"
#include "support/RunningProgram.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

namespace fs = std::filesystem;

const char* const kEngineName = "fanwarden";
const char* const kSimulatorVariable = "FANWARDEN_SIMULATOR";
const char* const kConstantFallbackNote = "Could not communicate with AppleSMC helper.";
const char* const kAutoFallbackNote = "Could not restore Automatic mode.";
const char* const kReleaseAll = "--set-all-auto";

// Beside the application in a package-like layout first, then beside the executable; the
// "src" fallback is taken without looking.
std::string locatePackageCopy(const std::string& executablePath) {
    std::error_code error;
    fs::path executable = fs::weakly_canonical(executablePath, error);
    if (error)
        executable = executablePath;
    const fs::path folder = executable.parent_path();
    const fs::path candidates[] = {folder.parent_path() / "Library" / "HelperTools" / kEngineName,
                                   folder / kEngineName};
    for (const fs::path& candidate : candidates)
        if (fs::exists(candidate, error))
            return candidate.string();
    return (folder / "src" / kEngineName).string();
}

bool isRootSetUserID(const struct stat& status) {
    return status.st_uid == 0 && (status.st_mode & S_ISUID) != 0;
}

bool isExecutableFile(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<JsonObject> replyObject(const std::optional<std::string>& output) {
    if (!output)
        return std::nullopt;
    std::optional<JsonValue> reply = parseJsonText(*output);
    if (!reply || !reply->is_object())
        return std::nullopt;
    return std::move(reply->get_ref<JsonObject&>());
}

} // namespace

EngineRunner::EngineRunner() : EngineRunner(Options{}) {}

std::string EngineRunner::defaultInstalledSMCDir() {
    return VENTRIX_INSTALLED_ENGINE_DIR;
}

EngineRunner::EngineRunner(Options options)
    : smcBinaryPath_(
          locatePackageCopy(options.executablePath.empty() ? runningProgramPath() : options.executablePath)),
      installedSMCDir_(std::move(options.installedSMCDir)),
      installedSMCPath_((fs::path(installedSMCDir_) / kEngineName).string()), runLimit_(options.runLimit),
      environment_(std::move(options.environment)) {}

bool EngineRunner::isInstalledHelperValid() const {
    // The installed file itself must be root's set-user-ID program, not a link to one.
    struct stat installed;
    if (::lstat(installedSMCPath_.c_str(), &installed) != 0 || !isRootSetUserID(installed))
        return false;
    // A package copy of another size is a newer or older engine: run it until reinstalled.
    struct stat package;
    if (::stat(smcBinaryPath_.c_str(), &package) != 0)
        return true;
    return installed.st_size == package.st_size;
}

bool EngineRunner::isSimulating() const {
    auto chosen = environment_.find(kSimulatorVariable);
    if (chosen != environment_.end())
        return !chosen->second.empty();
    const char* inherited = std::getenv(kSimulatorVariable);
    return inherited != nullptr && inherited[0] != '\0';
}

const std::string& EngineRunner::enginePath() const {
    // The installed copy is privileged and so never reads the simulator: on a simulated Mac
    // it would drive the real fans.
    return !isSimulating() && isInstalledHelperValid() ? installedSMCPath_ : smcBinaryPath_;
}

bool EngineRunner::isSMCHelperPrivileged() const {
    struct stat engine;
    return ::geteuid() == 0 || (::stat(enginePath().c_str(), &engine) == 0 && isRootSetUserID(engine));
}

std::optional<std::string> EngineRunner::runSMC(const std::vector<std::string>& arguments) {
    const std::string& path = enginePath();
    std::optional<std::string> output =
        isExecutableFile(path) ? runChildProcess(path, arguments, environment_, runLimit_) : std::nullopt;
    // Handing every fan back is a fan write as well, and then the latest one, whoever asked for it.
    if (arguments.size() == 1 && arguments[0] == kReleaseAll)
        lastHwWrite_ = replyObject(output).value_or(JsonObject{{"ok", false}, {"note", kAutoFallbackNote}});
    return output;
}

RawSMCResponse EngineRunner::readRawSMC() {
    std::optional<std::string> output = runSMC({"--json"});
    if (!output)
        return RawSMCResponse::unavailable();
    return RawSMCResponse::decode(*output).value_or(RawSMCResponse::unavailable());
}

JsonObject EngineRunner::hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) {
    return hwWrite(fanIndex, {"--set-constant", std::to_string(fanIndex), std::to_string(rpm)},
                   kConstantFallbackNote);
}

JsonObject EngineRunner::hwSetAuto(std::int64_t fanIndex) {
    return hwWrite(fanIndex, {"--set-auto", std::to_string(fanIndex)}, kAutoFallbackNote);
}

bool EngineRunner::restoreAllFansToAutomatic() {
    const std::optional<JsonObject> reply = replyObject(runSMC({kReleaseAll}));
    if (!reply)
        return false;
    const auto ok = reply->find("ok");
    return ok != reply->end() && ok->second.is_boolean() && ok->second.get<bool>();
}

JsonObject EngineRunner::hwWrite(std::int64_t fanIndex, const std::vector<std::string>& arguments,
                                 const char* fallbackNote) {
    JsonObject reply =
        replyObject(runSMC(arguments)).value_or(JsonObject{{"ok", false}, {"note", fallbackNote}});
    // The reply does not say which fan it was about; the record of it does, for the views.
    lastHwWrite_ = reply;
    (*lastHwWrite_)["fan_index"] = fanIndex;
    return reply;
}
