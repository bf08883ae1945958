#pragma once

#include "control/StateSnapshot.h"
#include "fanwarden/CountedEngine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Keeps the metrics file for node_exporter's textfile collector: after every poll the whole
// file is written beside PATH under a fresh name and renamed over it, so a scrape never sees
// half of one. The folder may be writable by others, so the writing happens on a thread of its
// own: a write that blocks, fails or is slow never holds a poll, the failsafe or the hand-back.
class MetricsFile {
  public:
    // Writes `text` to `path` as a whole; on failure says why in `error`.
    using WriteFile =
        std::function<bool(const std::string& path, const std::string& text, std::string& error)>;

    // The counts come from the engine the bridge runs; it outlives this.
    MetricsFile(std::string path, const CountedEngine& engine, WriteFile writeFile = writeWhole);
    // Never waits for a write in progress: a writer stuck in the folder is left behind.
    ~MetricsFile();
    MetricsFile(const MetricsFile&) = delete;
    MetricsFile& operator=(const MetricsFile&) = delete;

    // From the bridge's queue only, once per poll. Renders the figures and returns at once; a
    // write still under way is replaced by the newest figures, never queued behind.
    void pollFinished(const StateSnapshot& snapshot, double timestampSeconds);

    // Waits at most `limit` for the latest figures to be written (or to fail); false on timeout.
    bool flush(std::chrono::milliseconds limit);
    // At a clean quit: after the write in progress, removes the file so the collector stops
    // serving figures of a stopped program, and writes nothing more; a file we never wrote
    // stays. Waits at most `limit`.
    bool removeFile(std::chrono::milliseconds limit = std::chrono::seconds(1));

    const std::string& path() const { return path_; }

    // A fresh, unique temporary file beside `path` (never one that was there before, so no
    // FIFO, link or other file placed in the folder is opened), checked to be a plain file,
    // then renamed over `path`.
    static bool writeWhole(const std::string& path, const std::string& text, std::string& error);

  private:
    struct Writer;

    std::string path_;
    const CountedEngine& engine_;
    std::uint64_t polls_ = 0;
    // Shared with the writing thread, which may outlive this object while stuck.
    std::shared_ptr<Writer> writer_;
};
