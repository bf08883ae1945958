#pragma once

#include "settings/DataFolder.h"
#include "settings/StateFile.h"

#include <optional>
#include <string>

// What the update checker remembers between runs, in the data folder's state.ini.
class UpdateCheckState {
  public:
    explicit UpdateCheckState(DataFolder folder);

    // Seconds since the epoch of the last successful check; nothing when none is recorded.
    std::optional<double> lastCheckDate() const;
    void setLastCheckDate(double secondsSinceEpoch) const;

    // The label of the release the user chose to skip, or "".
    std::string skippedVersion() const;
    void setSkippedVersion(const std::string& label) const;

  private:
    StateFile file_;
};
