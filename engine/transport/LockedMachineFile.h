#pragma once

#include "MachineFile.h"

#include <memory>
#include <string>

// A machine file held under its exclusive lock until destroyed, so engine runs and simulator
// steps never interleave. Saving replaces the file atomically and keeps the lock.
class LockedMachineFile {
  public:
    // Waits for the lock. Nothing when the file cannot be read or is malformed.
    static std::unique_ptr<LockedMachineFile> open(const std::string& path);
    ~LockedMachineFile();
    LockedMachineFile(const LockedMachineFile&) = delete;
    LockedMachineFile& operator=(const LockedMachineFile&) = delete;

    const std::string& path() const { return path_; }
    MachineFile& file() { return file_; }
    const MachineFile& file() const { return file_; }

    // Whether a save waits until the new text is on the disk. The engine's fan commands do; the
    // simulator's half-second steps need not, since the next step rewrites them anyway.
    enum class Flush { ToDisk, Lazily };

    // Writes the file's current text in place of the old one; false when it could not.
    bool save(Flush flush = Flush::ToDisk);

  private:
    LockedMachineFile(std::string path, int lockedFd, MachineFile file);

    std::string path_;
    int lockedFd_;
    MachineFile file_;
};
