#pragma once

#include "control/CurveControl.h"
#include "control/FanHealthMonitor.h"
#include "control/FanWriteLedger.h"
#include "control/KnownFanLimits.h"
#include "control/MetricsFile.h"
#include "control/NotificationEngine.h"
#include "control/PresetListing.h"
#include "control/SensorSource.h"
#include "control/StateSnapshot.h"
#include "control/TemperatureHistory.h"
#include "control/ThermalFailsafe.h"
#include "fanwarden/EngineRunning.h"
#include "fanwarden/RawSMCResponse.h"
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
    // Written after every poll when set.
    MetricsFile* metricsFile = nullptr;
    // Sensors beyond the SMC (the kernel's hwmon devices), appended to every report when set.
    SensorSource* extraSensors = nullptr;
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
    // Polls every `period` from now on, timed on the queue: no other thread wakes for the ticks,
    // and a tick that comes due behind a slow engine runs once. A tick while the main thread has
    // not yet had the last state is skipped. Until stopPolling() or the release.
    void startPolling(std::chrono::milliseconds period);
    void stopPolling();
    // For quitting: hands every fan back to the system right after the task in progress; the
    // work still waiting is dropped and none is taken any more, so nothing can undo the
    // release. The completion, when given, runs on the main thread afterwards and learns
    // whether the fans are back: the engine confirmed the release, or we had forced none.
    void restoreAllFansAndFinish(std::function<void(bool handedBack)> completion = nullptr);
    // Whether a fan we forced may still be forced (see FanWriteLedger). Safe from any thread.
    bool owesFanRelease() const { return ledger_.owesRelease(); }
    // One whole poll cycle; the snapshot stays valid until the next poll. Only from a task on the queue.
    const Snapshot& pollNowSync();

    // Observers of each new snapshot; register and fire on the main thread.
    void addStateObserver(StateObserver observer);

    // Safe from any thread. The last snapshot published.
    std::shared_ptr<const Snapshot> latestSnapshot() const;
    // Immutable once published: readers share it, however many presets it holds.
    std::shared_ptr<const PublishedSettings> publishedSettings() const;

    SerialQueue& queue() { return queue_; }

    // Control state, for the commands: only from tasks on the queue.
    // The engine, through the ledger of our writes.
    EngineRunning& engine() { return ledger_; }
    // The report a command works on: the last poll's, else a fresh one.
    RawSMCResponse commandReport();
    // A user's command takes over from the failsafe and from any switch waiting for it.
    void takeOverFromFailsafe();
    // Runs `task` at the first poll that finds the failsafe released, in place of any task
    // waiting already; a user's command taking over drops it.
    void afterFailsafeReleases(std::function<void()> task);
    // Called from a poll that finds fans the last report did not have (fans where it had none,
    // another number of them, or a fan whose limits read for the first time), before its rules
    // run; the poll's report is then the command report. Nothing when empty.
    void whenFansAppear(std::function<void()> handler) { fansAppeared_ = std::move(handler); }
    void clearCurveMemory() { curve_.clearCurveMemory(); }
    void forgetCurve(std::int64_t fanIndex) { curve_.forgetFan(fanIndex); }
    // At launch, with no rule in force: whatever an earlier run may have left forced.
    void releaseLeftoversOfEarlierRuns() { ledger_.releaseLeftoversOfEarlierRuns(); }

    VentrixSettings& settings() { return services_.settingsStore.settings(); }
    CustomPresets& customPresets() { return services_.presetStore.customPresets(); }
    FanOverrides& fanOverrides() { return fanOverrides_; }
    const std::vector<HistorySample>& history() const { return history_.samples(); }
    bool failsafeEngaged() const { return failsafe_.engaged(); }
    const std::map<std::string, double>& smoothedTemps() const { return curve_.smoothedTemps(); }
    const std::map<std::int64_t, double>& lastAppliedCurveTemp() const {
        return curve_.lastAppliedCurveTemp();
    }
    // Each saves its store, and the other too when its last save failed.
    void saveSettings();
    void saveCustomPresets();
    // One more try at each store whose last save failed; true when nothing is left unsaved. From a
    // task on the queue, or at quit once the queue has finished.
    bool saveUnsaved();
    // What is left unsaved, where and why; nothing when every store is saved. Same threads.
    std::optional<std::string> unsavedText() const;

  private:
    // Replaces a configured sensor the report lacks by the best one, saving at once.
    void keepSensorValid(std::string& configuredKey, const std::vector<RawSMCSensor>& sensors);
    void publish(Snapshot snapshot);
    void publishSettings();
    // How our rules stand for one fan before this poll's writes.
    FanRuleStanding ruleStanding(std::int64_t fanIndex) const;
    // The engine's report with the limits it could not read filled in from those it read before,
    // and the sensors beyond the SMC in their groups among the SMC's own, so every consumer sees one list.
    RawSMCResponse readReport();
    // Whether the failsafe watches: a preset other than "Automatic", a rule in force, or a fan we
    // forced that the report still shows forced, whatever rule it is under now.
    bool failsafeWatches(const RawSMCResponse& report) const;

    // Every engine call goes through the ledger, so the services below hold it as their engine.
    FanWriteLedger ledger_;
    KnownFanLimits limits_;
    BridgeServices services_;
    CurveControl curve_;
    ThermalFailsafe failsafe_;
    FanHealthMonitor health_;
    TemperatureHistory history_;
    FanOverrides fanOverrides_;
    PresetListing presetListing_;
    std::optional<RawSMCResponse> lastRaw_;
    // What waits for the failsafe to release: an automatic switch that came while it held the fans.
    std::function<void()> afterFailsafe_;
    std::function<void()> fansAppeared_;
    std::atomic<bool> pollWaiting_{false};

    mutable std::mutex publishedMutex_;
    // Shared with the main-thread tasks that deliver it, never changed once published.
    std::shared_ptr<const Snapshot> latestSnapshot_ = std::make_shared<const Snapshot>();
    std::shared_ptr<const PublishedSettings> publishedSettings_ = std::make_shared<const PublishedSettings>();

    std::vector<StateObserver> observers_; // main thread only
    // Lets main-thread callbacks that may outlive the bridge tell that it is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // States posted to the main thread that its observers have not had yet.
    std::atomic<int> statesUndelivered_{0};

    // Declared last so its worker stops before the state above is destroyed.
    SerialQueue queue_{queueLabel};
};
