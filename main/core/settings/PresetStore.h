#pragma once

#include "settings/FanRule.h"
#include "settings/SavedFile.h"

#include <optional>
#include <string>

// Owns the custom presets and their file, presets.json. Only the bridge's work queue calls
// it after load(), so saves never overlap.
class PresetStore {
  public:
    explicit PresetStore(std::string filePath);

    // Takes the file's presets when it decodes; otherwise there are none. The file itself
    // is left alone, but one that did not decode is copied to "presets.json.bak" first, as
    // the next save will replace it; one we may not read is moved to the first free
    // "presets.json.bak" or "presets.json.bak.N" by the next save. Temporaries left by an
    // interrupted save are removed first.
    void load();

    CustomPresets& customPresets() { return customPresets_; }
    const CustomPresets& customPresets() const { return customPresets_; }

    // Writes the whole collection, atomically, mode 0600. A failure leaves the old file as it
    // was, and the presets unsaved until a later save works (see SavedFile).
    bool saveCustomPresets();
    const SavedFile& file() const { return file_; }

    const std::string& filePath() const { return file_.path(); }

    // The file format, shared with preset import and export: an object of presets by name,
    // each an object of rules by fan key. One bad rule rejects the whole text; a rule of an unknown
    // mode is said in `problem`, when given.
    static std::optional<CustomPresets> decode(const std::string& text, std::string* problem = nullptr);
    static std::optional<std::string> encode(const CustomPresets& presets);

  private:
    SavedFile file_;
    CustomPresets customPresets_;
};
