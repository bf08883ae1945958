#pragma once

#include "fanwarden/EngineRunning.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs the fanwarden engine as a child process, one run per reading or fan command, and
// turns its output into a report or a write reply. Runs the installed set-user-ID copy when
// it is in place, otherwise the copy that ships beside the application; on a simulated Mac
// (FANWARDEN_SIMULATOR set for the engine or inherited) always the latter.
class EngineRunner : public EngineRunning {
  public:
    struct Options {
        // The application's own program file; empty means the running executable.
        std::string executablePath;
        std::string installedSMCDir = defaultInstalledSMCDir();
        // A run still going after this is given up on (killed when it can be); the slowest
        // real write takes about 12 s.
        std::chrono::milliseconds runLimit = std::chrono::seconds(20);
        // Set for the engine on top of the environment it inherits.
        std::map<std::string, std::string> environment;
    };

    EngineRunner();
    explicit EngineRunner(Options options);
    EngineRunner(const EngineRunner&) = delete;
    EngineRunner& operator=(const EngineRunner&) = delete;

    std::optional<std::string> runSMC(const std::vector<std::string>& arguments) override;
    RawSMCResponse readRawSMC() override;
    JsonObject hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) override;
    JsonObject hwSetAuto(std::int64_t fanIndex) override;
    bool restoreAllFansToAutomatic() override;
    bool isSMCHelperPrivileged() const override;
    const std::optional<JsonObject>& lastHwWrite() const override { return lastHwWrite_; }

    // Checked before every run, so an installation made while the application runs is used
    // from the next run on.
    bool isInstalledHelperValid() const;
    // The copy the next run starts.
    const std::string& enginePath() const;

    // The folder chosen when the application was built (VENTRIX_INSTALLED_ENGINE_DIR).
    static std::string defaultInstalledSMCDir();

    const std::string& smcBinaryPath() const { return smcBinaryPath_; }
    const std::string& installedSMCDir() const { return installedSMCDir_; }
    const std::string& installedSMCPath() const { return installedSMCPath_; }

  private:
    bool isSimulating() const;
    JsonObject hwWrite(std::int64_t fanIndex, const std::vector<std::string>& arguments,
                       const char* fallbackNote);

    std::string smcBinaryPath_;
    std::string installedSMCDir_;
    std::string installedSMCPath_;
    std::chrono::milliseconds runLimit_;
    std::map<std::string, std::string> environment_;
    std::optional<JsonObject> lastHwWrite_;
};
