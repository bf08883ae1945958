#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Small windows onto the desktop that the bridge's commands use. The application shell
// supplies the real ones; without one, the bridge simply leaves that effect out.

// Registers or removes the application's start at login.
class LoginItemManager {
  public:
    virtual ~LoginItemManager() = default;
    virtual void setEnabled(bool enabled) = 0;
};

// Registers or removes the global hot keys as the settings say; main thread only.
class GlobalHotkeySync {
  public:
    virtual ~GlobalHotkeySync() = default;
    virtual void syncWithSettings() = 0;
    // Removes them whatever the settings say; at quit.
    virtual void unregisterHotkeys() = 0;
};

// Calls the handler on the main thread once each time the machine wakes from sleep.
class WakeSource {
  public:
    virtual ~WakeSource() = default;
    virtual void observeWake(std::function<void()> handler) = 0;
};

// Tells whether the machine runs on battery: once when first known, then at each change, on the
// main thread. A machine that cannot tell (no system bus, no power service) never calls.
class PowerSource {
  public:
    virtual ~PowerSource() = default;
    virtual void observePowerSource(std::function<void(bool onBattery)> handler) = 0;
};

// The modal file choosers and alerts of preset export and import; main thread only.
class PresetFileDialogs {
  public:
    virtual ~PresetFileDialogs() = default;
    // The chosen path, or nothing when the user cancels. Each chooser opens in `folder`.
    virtual std::optional<std::string> chooseExportFile(const std::string& title,
                                                        const std::string& proposedName,
                                                        const std::string& folder) = 0;
    virtual std::optional<std::string> chooseImportFile(const std::string& title,
                                                        const std::string& folder) = 0;
    // What was written or read, once done.
    virtual void showInformation(const std::string& message, const std::string& informativeText) = 0;
    virtual void showWarning(const std::string& message, const std::string& informativeText) = 0;
};

// A modal question with two buttons; true when the user picks the first, default one.
class ConfirmationAlert {
  public:
    virtual ~ConfirmationAlert() = default;
    virtual bool confirm(const std::string& message, const std::string& informativeText,
                         const std::string& acceptTitle, const std::string& declineTitle) = 0;
};

// Runs one of the fixed helper programs (PrivilegedHelpers) as the administrator once the user has
// agreed in polkit's password prompt. Returns at once: the control loop keeps running while the
// prompt is open, and `done` runs on the main thread once it is over.
class AdminCommandRunner {
  public:
    struct Job {
        std::string program; // the helper's absolute path
        std::vector<std::string> arguments;
        std::string prompt; // the message of the helper's own polkit action
    };
    struct Result {
        bool ok = false;
        std::string error; // a short reason when not ok, e.g. the user cancelled
    };
    virtual ~AdminCommandRunner() = default;
    virtual void runAsAdmin(const Job& job, std::function<void(Result)> done) = 0;
};

// The modal alerts of the move to the install folder; main thread.
class MovePrompt {
  public:
    struct Answer {
        bool move = false;
        bool doNotAskAgain = false;
    };
    virtual ~MovePrompt() = default;
    virtual Answer askToMove(const std::string& message, const std::string& informativeText,
                             const std::string& moveButton, const std::string& keepButton,
                             const std::string& suppressionTitle) = 0;
    virtual void showFailure(const std::string& message, const std::string& informativeText) = 0;
};
