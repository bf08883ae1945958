/*
 * Stands in for the desktop services in tests: calls are counted or stored in public fields,
 * handlers are kept for the test to call, and the file dialogs return at once with a preset
 * answer. One object implements all five interfaces, so a test can pass it for each of them and
 * read the results in one place. No lock guards the fields.
 */
#pragma once

#include "services/PlatformServices.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Desktop services that only count what they were asked to do.
struct RecordingDesktop : LoginItemManager, GlobalHotkeySync, WakeSource, PresetFileDialogs, PowerSource {
    std::vector<bool> loginItemChanges;
    int hotkeySyncs = 0;
    int hotkeyUnregisters = 0;
    // Empty until observeWake is called, and calling an empty std::function throws. A later
    // handler replaces the earlier one.
    std::function<void()> wakeHandler;
    std::function<void(bool onBattery)> powerHandler;
    // Answers export and import dialogs alike; while unset, they return no file.
    std::optional<std::string> chosenFile;
    // Grows together with fileDialogFolders, so equal indexes belong to the same dialog.
    std::vector<std::string> fileDialogTitles;
    std::vector<std::string> fileDialogFolders;
    std::vector<std::string> warnings;
    // "message | informative text" of each information alert.
    std::vector<std::string> informations;

    void setEnabled(bool enabled) override { loginItemChanges.push_back(enabled); }
    void syncWithSettings() override { ++hotkeySyncs; }
    void unregisterHotkeys() override { ++hotkeyUnregisters; }
    void observeWake(std::function<void()> handler) override { wakeHandler = std::move(handler); }
    void observePowerSource(std::function<void(bool)> handler) override { powerHandler = std::move(handler); }
    std::optional<std::string> chooseExportFile(const std::string& title, const std::string&,
                                                const std::string& folder) override {
        fileDialogTitles.push_back(title);
        fileDialogFolders.push_back(folder);
        return chosenFile;
    }
    std::optional<std::string> chooseImportFile(const std::string& title,
                                                const std::string& folder) override {
        fileDialogTitles.push_back(title);
        fileDialogFolders.push_back(folder);
        return chosenFile;
    }
    void showInformation(const std::string& message, const std::string& informativeText) override {
        informations.push_back(message + " | " + informativeText);
    }
    void showWarning(const std::string& message, const std::string&) override { warnings.push_back(message); }
};
