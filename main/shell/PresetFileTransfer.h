#pragma once

#include "control/ControlCommands.h"
#include "control/SMCEngineBridge.h"
#include "services/PlatformServices.h"
#include "settings/StateFile.h"
#include "support/MainThread.h"

#include <memory>

// Exports the custom presets to a file the user chooses, and imports them from one, through the
// desktop's file choosers. Each call returns at once; the chooser opens on the main thread.
class PresetFileTransfer {
  public:
    // Without dialogs (no desktop) both do nothing. The folder last used is remembered in the
    // data folder's state file; the first chooser opens in the user's documents folder.
    PresetFileTransfer(SMCEngineBridge& bridge, ControlCommands& commands, MainThread& mainThread,
                       PresetFileDialogs* dialogs, DataFolder dataFolder);
    PresetFileTransfer(const PresetFileTransfer&) = delete;
    PresetFileTransfer& operator=(const PresetFileTransfer&) = delete;

    // Each says what it wrote or read once done, and a failed write with a warning.
    void exportWithPanel();
    // A file that does not read as presets, or names one no preset may have, is refused with a
    // warning and changes nothing.
    void importWithPanel();

  private:
    std::string startFolder() const;
    void rememberFolderOf(const std::string& path) const;

    SMCEngineBridge& bridge_;
    ControlCommands& commands_;
    MainThread& mainThread_;
    PresetFileDialogs* dialogs_;
    StateFile state_;
    // Lets main-thread callbacks that may outlive this object tell that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
