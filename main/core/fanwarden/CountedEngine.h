#pragma once

#include "fanwarden/EngineRunning.h"

#include <atomic>
#include <cstdint>

// How the engine runs have gone since start.
struct EngineRunCounts {
    std::uint64_t failures = 0;    // runs that left no usable output
    std::uint64_t fanWritesOk = 0; // fan writes the engine confirmed
    std::uint64_t fanWritesFailed = 0;
};

// Passes every call on to the engine and counts how the runs went, for the metrics file.
// Counting is safe from any thread.
class CountedEngine : public EngineRunning {
  public:
    explicit CountedEngine(EngineRunning& engine) : engine_(engine) {}

    std::optional<std::string> runSMC(const std::vector<std::string>& arguments) override;
    RawSMCResponse readRawSMC() override;
    JsonObject hwSetConstant(std::int64_t fanIndex, std::int64_t rpm) override;
    JsonObject hwSetAuto(std::int64_t fanIndex) override;
    bool restoreAllFansToAutomatic() override { return engine_.restoreAllFansToAutomatic(); }
    bool isSMCHelperPrivileged() const override { return engine_.isSMCHelperPrivileged(); }
    const std::optional<JsonObject>& lastHwWrite() const override { return engine_.lastHwWrite(); }

    EngineRunCounts counts() const;

  private:
    JsonObject countWrite(JsonObject reply);

    EngineRunning& engine_;
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<std::uint64_t> fanWritesOk_{0};
    std::atomic<std::uint64_t> fanWritesFailed_{0};
};
