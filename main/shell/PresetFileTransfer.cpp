/*
 * Runs the export and import dialogs for custom presets as tasks posted to the main thread. Export
 * encodes the published presets and writes them to the chosen file; import reads a file, checks it
 * as a whole and only then passes the presets to the control commands. Both open in the folder
 * kept in the state file and update it as soon as a file is chosen.
 */
#include "PresetFileTransfer.h"

#include "settings/PresetName.h"
#include "settings/PresetStore.h"
#include "support/AtomicFile.h"
#include "support/JsonFile.h"

#include <algorithm>
#include <filesystem>
#include <glib.h>
#include <utility>

namespace {

const char* const kFolderKey = "VentrixPresetFileFolder";

// The error_code overload reports a missing or unreadable path as false instead of throwing, so a
// stale remembered folder merely fails the test.
bool isFolder(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

std::string presetCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " custom preset" : " custom presets");
}

} // namespace

PresetFileTransfer::PresetFileTransfer(SMCEngineBridge& bridge, ControlCommands& commands,
                                       MainThread& mainThread, PresetFileDialogs* dialogs,
                                       DataFolder dataFolder)
    : bridge_(bridge), commands_(commands), mainThread_(mainThread), dialogs_(dialogs),
      state_(std::move(dataFolder)) {}

// The folder last used while it is there; else the documents folder, else home. Never the
// working folder, which for a program started from a terminal is wherever that terminal was.
std::string PresetFileTransfer::startFolder() const {
    // A remembered folder may since have been deleted or unmounted, so it is tested again on each
    // call.
    if (auto remembered = state_.read(kFolderKey); remembered && isFolder(*remembered))
        return *remembered;
    // GLib returns null when no documents folder is configured, hence the null test before
    // isFolder builds a string from it.
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        documents && isFolder(documents))
        return documents;
    return g_get_home_dir();
}

// Keeps only the folder: /data/a/Ventrix-Presets.json is stored as /data/a.
void PresetFileTransfer::rememberFolderOf(const std::string& path) const {
    state_.write(kFolderKey, std::filesystem::path(path).parent_path().string());
}

void PresetFileTransfer::exportWithPanel() {
    std::weak_ptr<bool> alive = alive_;
    mainThread_.post([this, alive] {
        // `alive` must be tested first, since reading `dialogs_` already touches the object.
        if (alive.expired() || dialogs_ == nullptr)
            return;
        auto path = dialogs_->chooseExportFile("Export Ventrix Custom Presets", "Ventrix-Presets.json",
                                               startFolder());
        if (!path)
            return;
        // Stored before the write, so the next chooser opens here even if this export fails.
        rememberFolderOf(*path);
        const CustomPresets& presets = bridge_.publishedSettings()->customPresets;
        const auto text = PresetStore::encode(presets);
        // Presets that cannot be encoded and a file that cannot be written end in the same
        // warning.
        if (!text || !writeFileAtomically(*path, *text, std::nullopt)) {
            dialogs_->showWarning("Presets Not Exported",
                                  "Ventrix could not write " + *path +
                                      ". Choose a folder you may write to, on a disk with room to spare.");
            return;
        }
        dialogs_->showInformation("Presets Exported",
                                  "Wrote " + presetCount(presets.size()) + " to " + *path + ".");
    });
}

void PresetFileTransfer::importWithPanel() {
    std::weak_ptr<bool> alive = alive_;
    mainThread_.post([this, alive] {
        if (alive.expired() || dialogs_ == nullptr)
            return;
        auto path = dialogs_->chooseImportFile("Import Ventrix Custom Presets", startFolder());
        if (!path)
            return;
        rememberFolderOf(*path);
        std::optional<CustomPresets> imported;
        std::string problem;
        // An unreadable file leaves both `imported` and `problem` empty, so the warning below
        // appears without a detail.
        if (auto text = readWholeFile(*path))
            imported = PresetStore::decode(*text, &problem);
        // One unacceptable name refuses the whole file. A file that decodes to no presets passes,
        // as all_of is true for an empty range.
        const bool namesAcceptable =
            imported && std::all_of(imported->begin(), imported->end(), [](const auto& entry) {
                return isAcceptableCustomPresetName(entry.first);
            });
        if (!namesAcceptable) {
            std::string message = "The selected JSON file could not be read as Ventrix presets.";
            if (!problem.empty())
                message += " " + problem;
            dialogs_->showWarning("Invalid Preset File", message);
            return;
        }
        const CustomPresets& existing = bridge_.publishedSettings()->customPresets;
        // Counted before importPresets, which is handed the map by move. With three presets read
        // and one name already saved, the summary says 3 read and 1 replaced.
        const auto replaced = static_cast<std::size_t>(
            std::count_if(imported->begin(), imported->end(),
                          [&](const auto& entry) { return existing.count(entry.first) != 0; }));
        std::string summary = "Read " + presetCount(imported->size()) + " from " + *path;
        if (replaced > 0)
            summary += "; " + std::to_string(replaced) + " replaced the saved one of the same name";
        commands_.importPresets(std::move(*imported));
        dialogs_->showInformation("Presets Imported", summary + ".");
    });
}
