#pragma once

#include "settings/DataFolder.h"

#include <optional>
#include <string>

// What the application remembers between runs besides the settings (the update check, notices
// dismissed), as string keys in the data folder's state.ini.
class StateFile {
  public:
    explicit StateFile(DataFolder folder);

    // Nothing when the key, or the file, is not there.
    std::optional<std::string> read(const char* key) const;
    // Rewrites the file with one key changed, keeping whatever else it holds. A failed write is
    // ignored: whatever was remembered is then simply asked again at the next start.
    void write(const char* key, const std::string& value) const;

  private:
    DataFolder folder_;
};
