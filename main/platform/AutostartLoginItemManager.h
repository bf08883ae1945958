#pragma once

#include "services/PlatformServices.h"

#include <string>

// Starts the application at login through an XDG autostart entry of the user's own:
// <config folder>/autostart/com.halvane.Ventrix.login.desktop.
class AutostartLoginItemManager : public LoginItemManager {
  public:
    AutostartLoginItemManager(const std::string& configFolder, std::string programPath);

    // In $XDG_CONFIG_HOME (by default ~/.config), starting the running program.
    static AutostartLoginItemManager forCurrentUser();

    // Failures are ignored: the previous state then stays.
    void setEnabled(bool enabled) override;
    // The entry is there and not hidden.
    bool isEnabled() const;

    const std::string& entryPath() const { return entryPath_; }

  private:
    std::string autostartFolder_;
    std::string entryPath_;
    std::string programPath_;
};
