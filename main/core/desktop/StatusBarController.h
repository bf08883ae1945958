#pragma once

#include "control/StateSnapshot.h"
#include "desktop/StatusDisplayValues.h"
#include "desktop/StatusItemLayout.h"
#include "desktop/StatusMenuItem.h"
#include "settings/VentrixSettings.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The top-bar item's state, apart from any toolkit: the values of the last snapshot, the
// settings they were shown with and whether the item's menu is open. The item that draws
// it asks here what to draw, which menu to show and how fast to spin.
class StatusBarController {
  public:
    // Before the first snapshot the item shows its initial values in the style of these settings.
    explicit StatusBarController(VentrixSettings settings = {}) : settings_(std::move(settings)) {}

    // Main thread, with every snapshot and the settings in force.
    void update(const StateSnapshot& snapshot, const VentrixSettings& settings);

    const StatusDisplayValues& values() const { return values_; }
    const VentrixSettings& settings() const { return settings_; }

    bool isStatusMenuOpen() const { return isStatusMenuOpen_; }
    void setStatusMenuOpen(bool open) { isStatusMenuOpen_ = open; }
    // An open menu keeps the lines it opened with.
    bool shouldRebuildStatusMenu() const { return !isStatusMenuOpen_; }

    std::vector<StatusMenuItem> statusMenu() const;
    // The icon turns only while the menu is open (the tray reports no hovering).
    std::optional<double> spinPeriod() const;

  private:
    StatusDisplayValues values_;
    VentrixSettings settings_;
    std::shared_ptr<const SnapshotPresets> shownPresets_;
    std::vector<std::string> presetNames_; // of shownPresets_, in order
    bool isStatusMenuOpen_ = false;
};
