/*
 * Plays five desktop services with one object, so a test can pass it for each of them and then
 * read what was asked or call a stored handler itself. Nothing is locked.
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
    // Empty until observeWake() is called, and calling it before then throws; a second
    // registration replaces the first.
    std::function<void()> wakeHandler;
    std::function<void(bool onBattery)> powerHandler;
    // The answer of both file dialogs; left unset, it acts as a dialog closed without a choice.
    std::optional<std::string> chosenFile;
    std::vector<std::string> fileDialogTitles;
    std::vector<std::string> warnings;

    void setEnabled(bool enabled) override { loginItemChanges.push_back(enabled); }
    void syncWithSettings() override { ++hotkeySyncs; }
    void unregisterHotkeys() override { ++hotkeyUnregisters; }
    void observeWake(std::function<void()> handler) override { wakeHandler = std::move(handler); }
    void observePowerSource(std::function<void(bool)> handler) override { powerHandler = std::move(handler); }
    std::optional<std::string> chooseExportFile(const std::string& title, const std::string&) override {
        fileDialogTitles.push_back(title);
        return chosenFile;
    }
    std::optional<std::string> chooseImportFile(const std::string& title) override {
        fileDialogTitles.push_back(title);
        return chosenFile;
    }
    void showWarning(const std::string& message, const std::string&) override { warnings.push_back(message); }
};
