#pragma once

#include "services/PlatformServices.h"

// The desktop's own file choosers for preset files (the portal's when the desktop offers one),
// limited to JSON, and the warning alert of a failed import.
class NativePresetFileDialogs : public PresetFileDialogs {
  public:
    std::optional<std::string> chooseExportFile(const std::string& title,
                                                const std::string& proposedName) override;
    std::optional<std::string> chooseImportFile(const std::string& title) override;
    void showWarning(const std::string& message, const std::string& informativeText) override;
};
