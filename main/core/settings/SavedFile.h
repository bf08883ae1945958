#pragma once

#include <initializer_list>
#include <optional>
#include <string>

// One of the data folder's files that a store rewrites whole at every save, and whether what the
// store holds has reached it. A save that fails leaves the old file as it was and the store's
// contents unsaved until a later save gets through; only the bridge's work queue (or the quit,
// once that queue has finished) saves, so saves never overlap.
class SavedFile {
  public:
    // `contents` names what the file holds in messages: "settings", "presets".
    SavedFile(std::string path, std::string contents);

    // Writes `text` in place of the file, atomically, mode 0600 (no text: the contents could not
    // be encoded, and the save fails). A file that is there but cannot be read is the user's until
    // they can read it: it is moved aside, never written over. The first failure of a run of them
    // is said on standard error, and so is the first save that works again. True when the file
    // holds `text`.
    bool save(const std::optional<std::string>& text);

    bool unsaved() const { return error_ != 0; }
    // The errno of the last save while unsaved, else 0.
    int error() const { return error_; }
    // While unsaved, such as "Cannot save presets in /home/u/.config/Ventrix: No space left on device".
    std::optional<std::string> failure() const;

    const std::string& path() const { return path_; }
    std::string folder() const;
    const std::string& contents() const { return contents_; }

  private:
    std::string path_;
    std::string contents_;
    int error_ = 0; // errno of the last save when it failed
};

// What is unsaved, for the dashboard and the quit: "Cannot save settings and presets in F: R" when
// the files failed in one folder for one reason, else each file's failure; nothing when all are saved.
std::optional<std::string> describeUnsaved(std::initializer_list<const SavedFile*> files);
