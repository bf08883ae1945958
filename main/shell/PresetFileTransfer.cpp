#include "PresetFileTransfer.h"

#include "settings/PresetName.h"
#include "settings/PresetStore.h"
#include "support/AtomicFile.h"
#include "support/JsonFile.h"

#include <algorithm>
#include <utility>

PresetFileTransfer::PresetFileTransfer(SMCEngineBridge& bridge, ControlCommands& commands,
                                       MainThread& mainThread, PresetFileDialogs* dialogs)
    : bridge_(bridge), commands_(commands), mainThread_(mainThread), dialogs_(dialogs) {}

void PresetFileTransfer::exportWithPanel() {
    std::weak_ptr<bool> alive = alive_;
    mainThread_.post([this, alive] {
        if (alive.expired() || dialogs_ == nullptr)
            return;
        auto path = dialogs_->chooseExportFile("Export Ventrix Custom Presets", "Ventrix-Presets.json");
        if (!path)
            return;
        if (auto text = PresetStore::encode(bridge_.publishedSettings()->customPresets))
            writeFileAtomically(*path, *text, std::nullopt);
    });
}

void PresetFileTransfer::importWithPanel() {
    std::weak_ptr<bool> alive = alive_;
    mainThread_.post([this, alive] {
        if (alive.expired() || dialogs_ == nullptr)
            return;
        auto path = dialogs_->chooseImportFile("Import Ventrix Custom Presets");
        if (!path)
            return;
        std::optional<CustomPresets> imported;
        std::string problem;
        if (auto text = readWholeFile(*path))
            imported = PresetStore::decode(*text, &problem);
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
        commands_.importPresets(std::move(*imported));
    });
}
