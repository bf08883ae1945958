#pragma once

#include "settings/SavedFile.h"
#include "settings/VentrixSettings.h"

#include <optional>
#include <string>

// Owns the settings in force and their file. Only the bridge's work queue calls it after
// load(), so saves never overlap.
class SettingsStore {
  public:
    explicit SettingsStore(std::string filePath);

    // Takes the file's settings when it decodes. Otherwise the defaults come into force and
    // are written at once; a file that existed but did not decode is first kept as
    // "settings.json.bak" beside it (as is one where a newer key fell back alone, before it is
    // rewritten), and one we may not read is moved to the first free
    // "settings.json.bak" or "settings.json.bak.N", so the user's values are not lost.
    // Temporaries left by an interrupted save are removed first.
    void load();

    VentrixSettings& settings() { return settings_; }
    const VentrixSettings& settings() const { return settings_; }

    // Writes every key, atomically, mode 0600. A failure leaves the old file as it was and the
    // record in memory in force, unsaved until a later save works (see SavedFile).
    bool saveSettings();
    const SavedFile& file() const { return file_; }

    const std::string& filePath() const { return file_.path(); }

    static std::optional<VentrixSettings> decode(const std::string& text, bool* keysFellBack = nullptr);
    static std::optional<std::string> encode(const VentrixSettings& settings);

  private:
    SavedFile file_;
    VentrixSettings settings_;
};
