#pragma once

#include "control/StateSnapshot.h"
#include "engine/CountedEngine.h"

#include <cstdint>
#include <string>

// Keeps the metrics file for node_exporter's textfile collector: after every poll the whole
// file is written beside PATH and renamed over it, so a scrape never sees half of one.
class MetricsFile {
  public:
    // The counts come from the engine the bridge runs; it outlives this.
    MetricsFile(std::string path, const CountedEngine& engine);

    // From the bridge's queue only, once per poll.
    void pollFinished(const StateSnapshot& snapshot, double timestampSeconds);

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    // One name, reused: a write cut short leaves at most this file, which the collector skips.
    std::string temporaryPath_;
    const CountedEngine& engine_;
    std::uint64_t polls_ = 0;
};
