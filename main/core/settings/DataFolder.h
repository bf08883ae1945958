#pragma once

#include <string>

// The per-user folder holding settings.json, presets.json and state.ini. Tests hand in a folder of
// their own; the application uses forCurrentUser().
class DataFolder {
  public:
    explicit DataFolder(std::string path);

    // $XDG_CONFIG_HOME/Ventrix (by default ~/.config/Ventrix).
    static DataFolder forCurrentUser();

    // Creates the folder and any missing parents, then makes it private (0700). Errors are
    // ignored here: the later saves then fail, say so, and the in-memory values stay in force.
    void create() const;

    const std::string& path() const { return path_; }
    std::string settingsFilePath() const { return path_ + "/settings.json"; }
    std::string presetsFilePath() const { return path_ + "/presets.json"; }
    // Small bits of application state that are not settings, such as the last update check.
    std::string stateFilePath() const { return path_ + "/state.ini"; }

  private:
    std::string path_;
};
