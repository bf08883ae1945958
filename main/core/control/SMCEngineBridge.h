#pragma once

#include "control/CurveControl.h"
#include "control/FanHealthMonitor.h"
#include "control/FanWriteLedger.h"
#include "control/MetricsFile.h"
#include "control/NotificationEngine.h"
#include "control/PresetListing.h"
#include "control/StateSnapshot.h"
#include "control/TemperatureHistory.h"
#include "control/ThermalFailsafe.h"
#include "engine/EngineRunning.h"
#include "engine/RawSMCResponse.h"
#include "services/PlatformServices.h"
#include "settings/FanRule.h"
#include "settings/PresetStore.h"
#include "settings/SettingsStore.h"
#include "support/Clock.h"
#include "support/JsonValue.h"
#include "support/MainThread.h"
#include "support/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The services the bridge runs on, owned by whoever composes the application.
struct BridgeServices {
    EngineRunning& engine;
    SettingsStore& settingsStore;
    PresetStore& presetStore;
    MainThread& mainThread;
    const Clock& clock;
    NotificationEngine& notifications;
    // Desktop services; each may be absent, and its effect is then left out.
    LoginItemManager* loginItems = nullptr;
    GlobalHotkeySync* hotkeys = nullptr;
    WakeSource* wakeSource = nullptr;
    PresetFileDialogs* presetDialogs = nullptr;
    PowerSource* powerSource = nullptr;
    // Written after every poll when set.
    MetricsFile* metricsFile = nullptr;
};

// What main-thread readers (status item, menus, hot keys) may look at while the queue works.
struct PublishedSettings {
    VentrixSettings settings;
    std::vector<std::string> customPresetNames; // in display order
    CustomPresets customPresets;
};

// The application's single control object. Every task that reads or changes the control
// state runs on its serial queue; the main thread only enqueues work and receives copies.
class SMCEngineBridge {
  public:
    using Snapshot = StateSnapshot;
    using StateObserver = std::function<void(const Snapshot&)>;

    static constexpr const char* queueLabel = "com.halvane.Ventrix.smcQueue";

    // The application's instance, made with its services on first use (the application
    // shell provides it; tests make bridges of their own).
    static SMCEngineBridge& shared();

    explicit SMCEngineBridge(BridgeServices services);
    // Finishes the tasks already queued before anything they use goes away.
    ~SMCEngineBridge();

    // Polls on the queue; the completion, when given, runs on the main thread afterwards.
    void pollAsync(std::function<void(const Snapshot&)> completion = nullptr);
    // For the poll timer: queues a poll unless one is already waiting, so polls cannot pile
    // up behind a slow engine.
    void pollAsyncCoalesced();
    // For quitting: hands every fan back to the system right after the task in progress; the
    // work still waiting is dropped and none is taken any more, so nothing can undo the
    // release. The completion, when given, runs on the main thread afterwards and learns
    // whether the fans are back: the engine confirmed the release, or we had forced none.
    void restoreAllFansAndFinish(std::function<void(bool handedBack)> completion = nullptr);
    // Whether a fan we forced may still be forced (see FanWriteLedger). Safe from any thread.
    bool owesFanRelease() const { return ledger_.owesRelease(); }
    // One whole poll cycle; the snapshot stays valid until the next poll. Only from a task on the queue.
    const Snapshot& pollNowSync();

    // Who asks for a preset. The user's choice clears an engaged failsafe; a switch of our own
    // (the power source, a wake) waits until the failsafe releases.
    enum class PresetSwitch { chosenByUser, automatic };

    // A power source has to hold this long before its preset applies: one switch for a burst of flips.
    static constexpr std::chrono::milliseconds kPowerSourceHold{3000};

    // Preset application. The Sync form only from a task on the queue.
    void applyPreset(const std::string& name, bool notifyUser, PresetSwitch by = PresetSwitch::chosenByUser);
    void applyPresetSync(const std::string& name, bool notifyUser,
                         PresetSwitch by = PresetSwitch::chosenByUser);
    // Takes the fans back from another program: the active preset again, or under ad-hoc
    // rules ("Custom") the rules in force written afresh; then polls.
    void reclaimFans();
    // At launch: re-applies the saved preset, or under "Automatic" hands every fan back
    // once, then polls; from then on follows the power source.
    void startInitialPresetIfNeeded();
    // Re-applies the active preset 2.5 seconds after the machine wakes, then follows a power
    // source that changed meanwhile.
    void setupSleepWakeObserver();

    // Settings changes; each runs on the queue and ends with a poll.
    void updateSettings(std::function<void(VentrixSettings&)> change);
    void applySettingsPatch(JsonValue patch);
    void resetDefaults();

    // Fan and preset commands from the dashboard; each runs on the queue and ends with a poll.
    void setFan(JsonValue payload);
    void saveCurrentAsPreset(const std::string& name);
    void deleteCustomPreset(const std::string& name);

    // Preset files, through the desktop's file choosers; scheduled on the main thread.
    void exportPresetsWithPanel();
    void importPresetsWithPanel();

    // Hot-key actions; main thread.
    void toggleFullBlastHotkey();
    void cycleNextPresetHotkey();

    // Observers of each new snapshot; register and fire on the main thread.
    void addStateObserver(StateObserver observer);

    // Safe from any thread. The last snapshot published.
    std::shared_ptr<const Snapshot> latestSnapshot() const;
    // Immutable once published: readers share it, however many presets it holds.
    std::shared_ptr<const PublishedSettings> publishedSettings() const;

    SerialQueue& queue() { return queue_; }

    // Control state: only from tasks on the queue.
    VentrixSettings& settings() { return services_.settingsStore.settings(); }
    CustomPresets& customPresets() { return services_.presetStore.customPresets(); }
    FanOverrides& fanOverrides() { return fanOverrides_; }
    const std::optional<RawSMCResponse>& lastRaw() const { return lastRaw_; }
    const std::vector<HistorySample>& history() const { return history_.samples(); }
    bool failsafeEngaged() const { return failsafe_.engaged(); }
    const std::map<std::string, double>& smoothedTemps() const { return curve_.smoothedTemps(); }
    const std::map<std::int64_t, double>& lastAppliedCurveTemp() const {
        return curve_.lastAppliedCurveTemp();
    }
    void saveSettings();
    void saveCustomPresets();

  private:
    // The fans a command works on: the last report's, else a fresh one's.
    std::vector<RawSMCFan> commandFans();
    static bool hasFan(const std::vector<RawSMCFan>& fans, std::int64_t index);
    // One rule per listed fan: its override, else "Auto".
    Preset captureRulesInForce(const std::vector<RawSMCFan>& fans) const;
    void applyCustomPreset(const Preset& preset, const std::vector<RawSMCFan>& fans);
    void storeCustomPreset(const std::string& name, const Preset& preset);
    void syncHotkeysOnMainThread();
    void observePowerSource();
    // Applies the preset set for the power source last reported, once per change and once it
    // has held; main thread.
    void followPowerSource();
    // A user's command takes over from the failsafe and from any automatic switch waiting for it.
    void releaseFailsafeForUser();
    // Replaces a configured sensor the report lacks by the best one, saving at once.
    void keepSensorValid(std::string& configuredKey, const std::vector<RawSMCSensor>& sensors);
    void publish(Snapshot snapshot);
    void publishSettings();
    // How our rules stand for one fan before this poll's writes.
    FanRuleStanding ruleStanding(std::int64_t fanIndex) const;

    // Every engine call goes through the ledger, so the services below hold it as their engine.
    FanWriteLedger ledger_;
    BridgeServices services_;
    CurveControl curve_;
    ThermalFailsafe failsafe_;
    FanHealthMonitor health_;
    TemperatureHistory history_;
    FanOverrides fanOverrides_;
    PresetListing presetListing_;
    std::optional<RawSMCResponse> lastRaw_;
    // An automatic switch that came while the failsafe held the fans, with its notification wish.
    std::optional<std::pair<std::string, bool>> presetAfterFailsafe_;
    std::atomic<bool> pollWaiting_{false};

    mutable std::mutex publishedMutex_;
    // Shared with the main-thread tasks that deliver it, never changed once published.
    std::shared_ptr<const Snapshot> latestSnapshot_ = std::make_shared<const Snapshot>();
    std::shared_ptr<const PublishedSettings> publishedSettings_ = std::make_shared<const PublishedSettings>();

    std::vector<StateObserver> observers_; // main thread only
    // Main thread only. While a wake's re-apply is pending, power reports wait for it.
    std::optional<bool> reportedOnBattery_;
    std::optional<bool> followedOnBattery_;
    // Each report restarts the hold; only the last report's timer may follow it.
    std::uint64_t powerReports_ = 0;
    bool powerSourceHeld_ = false;
    int pendingWakeRestores_ = 0;
    // Lets main-thread callbacks that may outlive the bridge tell that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Declared last so its worker stops before the state above is destroyed.
    SerialQueue queue_{queueLabel};
};
