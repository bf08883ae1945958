#pragma once

#include "control/NotificationEngine.h"
#include "control/SMCEngineBridge.h"
#include "control/SetFanRequest.h"
#include "services/PlatformServices.h"
#include "settings/FanRule.h"
#include "settings/PresetStore.h"
#include "settings/VentrixSettings.h"
#include "support/JsonValue.h"
#include "support/MainThread.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the commands change beyond the control state, owned by whoever composes the application.
struct CommandServices {
    SMCEngineBridge& bridge;
    NotificationEngine& notifications;
    MainThread& mainThread;
    // Desktop services; each may be absent, and its effect is then left out.
    LoginItemManager* loginItems = nullptr;
    GlobalHotkeySync* hotkeys = nullptr;
};

// The user's commands on the control state: presets applied, fans set one by one, presets
// saved, deleted and imported, settings changed. Callers on the main thread only enqueue; each
// command runs on the bridge's queue and ends with a poll, whose snapshot shows its effect.
class ControlCommands {
  public:
    explicit ControlCommands(CommandServices services);
    // Waits for the commands already queued, which use this object.
    ~ControlCommands();
    ControlCommands(const ControlCommands&) = delete;
    ControlCommands& operator=(const ControlCommands&) = delete;

    // Who asks for a preset. The user's choice clears an engaged failsafe; a switch of our own
    // (the power source, a wake) waits until the failsafe releases.
    enum class PresetSwitch { chosenByUser, automatic };

    // Preset application. The Sync form only from a task on the queue.
    void applyPreset(const std::string& name, bool notifyUser, PresetSwitch by = PresetSwitch::chosenByUser);
    void applyPresetSync(const std::string& name, bool notifyUser,
                         PresetSwitch by = PresetSwitch::chosenByUser);
    // Takes the fans back from another program: the active preset again, or under ad-hoc
    // rules ("Custom") the rules in force written afresh; then polls.
    void reclaimFans();
    // The same for a switch of our own (a wake, fans that appear): it waits for an engaged failsafe.
    void reapplyActivePreset(PresetSwitch by);
    void reapplyActivePresetSync(PresetSwitch by);
    // At launch: re-applies the saved preset, or under "Automatic" hands every fan back
    // once, then polls.
    void startInitialPresetIfNeeded();

    // Settings changes.
    void updateSettings(std::function<void(VentrixSettings&)> change);
    void applySettingsPatch(JsonValue patch);
    void resetDefaults();

    // Fan and preset commands. A request naming a preset no preset may have does nothing.
    void setFan(SetFanRequest request);
    void saveCurrentAsPreset(const std::string& name);
    void deleteCustomPreset(const std::string& name);
    // Presets read from a file the user chose, added to (or replacing) those of the same name.
    void importPresets(CustomPresets presets);

    // The hot keys' commands: Full Blast on and off, and the next preset in turn.
    void toggleFullBlast();
    void cycleNextPreset();

  private:
    // One rule per listed fan: its override, else "Auto".
    Preset captureRulesInForce(const std::vector<RawSMCFan>& fans) const;
    void applyCustomPreset(const Preset& preset, const std::vector<RawSMCFan>& fans);
    void storeCustomPreset(const std::string& name, const Preset& preset);
    void syncHotkeysOnMainThread();

    CommandServices services_;
    SMCEngineBridge& bridge_;
    // Lets main-thread callbacks that may outlive this object tell that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
