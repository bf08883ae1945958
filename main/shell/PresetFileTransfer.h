#pragma once

#include "control/ControlCommands.h"
#include "control/SMCEngineBridge.h"
#include "services/PlatformServices.h"
#include "support/MainThread.h"

#include <memory>

// Exports the custom presets to a file the user chooses, and imports them from one, through the
// desktop's file choosers. Each call returns at once; the chooser opens on the main thread.
class PresetFileTransfer {
  public:
    // Without dialogs (no desktop) both do nothing.
    PresetFileTransfer(SMCEngineBridge& bridge, ControlCommands& commands, MainThread& mainThread,
                       PresetFileDialogs* dialogs);
    PresetFileTransfer(const PresetFileTransfer&) = delete;
    PresetFileTransfer& operator=(const PresetFileTransfer&) = delete;

    void exportWithPanel();
    // A file that does not read as presets, or names one no preset may have, is refused with a
    // warning and changes nothing.
    void importWithPanel();

  private:
    SMCEngineBridge& bridge_;
    ControlCommands& commands_;
    MainThread& mainThread_;
    PresetFileDialogs* dialogs_;
    // Lets main-thread callbacks that may outlive this object tell that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
