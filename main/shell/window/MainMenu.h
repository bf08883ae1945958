#pragma once

#include "desktop/PresetsMenuModel.h"

#include <gtk/gtk.h>
#include <string>
#include <vector>

// The window's menu bar: the application, Edit, Presets, Window and Help menus, each item
// bound to an application or window action, with Ctrl in place of Command.
class MainMenu {
  public:
    explicit MainMenu(GtkApplication* application);
    ~MainMenu();
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    // Refills the Presets menu for these custom presets (in display order) when what it
    // lists changed. The check marks follow the "active-preset" action's state; the active
    // preset matters only when it lies beyond the presets a menu lists.
    void rebuildPresetsTopMenu(const std::vector<std::string>& customPresetNames,
                               const std::string& activePreset, bool useFahrenheit);

    // The window whose menu bar shows the Presets menu: a shortened preset name gets its full
    // name as the item's tooltip there.
    void showFullNamesIn(GtkWidget* window);

  private:
    void setFullNameTooltips();

    GtkApplication* application_;
    GtkWidget* window_ = nullptr;
    GMenu* presetsTopMenu_;
    std::vector<PresetsMenuEntry> shownEntries_;
    std::vector<std::string> keyedActions_; // preset items whose keys were set
    bool built_ = false;
};
