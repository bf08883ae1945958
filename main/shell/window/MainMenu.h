#pragma once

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

    // Refills the Presets menu for these custom presets (in display order). The check marks
    // follow the "active-preset" action's state, so an unchanged list needs no refill.
    void rebuildPresetsTopMenu(const std::vector<std::string>& customPresetNames);

  private:
    GtkApplication* application_;
    GMenu* presetsTopMenu_;
    std::vector<std::string> shownNames_;
    std::vector<std::string> keyedActions_; // preset items whose keys were set
    bool built_ = false;
};
