#pragma once

#include "services/PlatformServices.h"

// GTK's file choosers for preset files, limited to JSON and sized to the screen they open on, and
// the alerts that say what an export or import did.
class NativePresetFileDialogs : public PresetFileDialogs {
  public:
    std::optional<std::string> chooseExportFile(const std::string& title, const std::string& proposedName,
                                                const std::string& folder) override;
    std::optional<std::string> chooseImportFile(const std::string& title, const std::string& folder) override;
    void showInformation(const std::string& message, const std::string& informativeText) override;
    void showWarning(const std::string& message, const std::string& informativeText) override;
};
