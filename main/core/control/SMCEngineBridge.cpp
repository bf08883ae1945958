/*
 * Runs the control loop: each poll reads the hardware, judges fan health and the failsafe, drives
 * every fan, then publishes a snapshot. Polls and hand-back run on one queue, which owns the
 * settings, the presets and the last report. Other threads get immutable shared copies through
 * pointers guarded by publishedMutex_, and observers are called on the main thread. Polls and
 * commands share lastRaw_, so both work from the same report.
 */
#include "control/SMCEngineBridge.h"

#include "control/BestCPUSensor.h"
#include "control/SensorMerge.h"
#include "control/SnapshotBuilder.h"
#include "settings/PresetName.h"
#include "settings/PresetSummary.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Every service but the engine passes on as given; a service added to BridgeServices must be named here too.
static_assert(sizeof(BridgeServices) == 8 * sizeof(void*));
// Puts the ledger in the engine's place, so whatever goes through services_.engine passes the
// ledger, which is later asked what we forced and what we still owe.
BridgeServices throughLedger(BridgeServices services, EngineRunning& ledger) {
    return BridgeServices{
        ledger,         services.settingsStore, services.presetStore, services.mainThread,
        services.clock, services.notifications, services.metricsFile, services.extraSensors};
}

} // namespace

// Only ledger_ receives the bare engine; the parts after it get ledger_. Publishing here lets
// readers see the stored settings before the first poll, and needs publishedSettings_ to point at
// something already, because publishSettings compares against it.
SMCEngineBridge::SMCEngineBridge(BridgeServices services)
    : ledger_(services.engine), services_(throughLedger(services, ledger_)), curve_(ledger_),
      failsafe_(ledger_, services.notifications, limits_), health_(services.notifications) {
    publishSettings();
}

SMCEngineBridge::~SMCEngineBridge() = default;

void SMCEngineBridge::pollAsync(std::function<void(const Snapshot&)> completion) {
    queue_.async([this, completion = std::move(completion)] {
        // Copied, because the reference pollNowSync returns is good only until the next poll,
        // which may come before the main thread runs the completion.
        Snapshot snapshot = pollNowSync();
        if (completion)
            services_.mainThread.post([completion, snapshot] { completion(snapshot); });
    });
}

void SMCEngineBridge::pollAsyncCoalesced() {
    // exchange returns the earlier value, so while one poll is waiting further calls add nothing.
    if (pollWaiting_.exchange(true))
        return;
    queue_.async([this] {
        // Cleared as the poll starts: a tick during this poll may queue the next one.
        pollWaiting_ = false;
        pollNowSync();
    });
}

void SMCEngineBridge::startPolling(std::chrono::milliseconds period) {
    // publish raises statesUndelivered_ and the main thread lowers it. A skipped tick is not made
    // up for; the next one checks again.
    queue_.repeat(period, [this] {
        // As a main-loop timer would, the ticks wait for a main thread that has fallen behind
        // (stopped, or stuck in a long call) rather than pile their states up for it.
        if (statesUndelivered_ == 0)
            pollNowSync();
    });
}

void SMCEngineBridge::stopPolling() {
    queue_.stopRepeating();
}

void SMCEngineBridge::restoreAllFansAndFinish(std::function<void(bool handedBack)> completion) {
    queue_.finishWith([this, completion = std::move(completion)] {
        // Released whatever we owe: a crash of an earlier run may have left a fan forced.
        const bool owed = ledger_.owesRelease();
        // The restore stands on the left of the || so that it runs even when nothing is owed; a
        // failure then still counts as handed back. What is owed is read beforehand, since the
        // restore itself may settle it.
        const bool handedBack = services_.engine.restoreAllFansToAutomatic() || !owed;
        if (completion)
            services_.mainThread.post([completion, handedBack] { completion(handedBack); });
    });
}

namespace {

// Fans the earlier report lacked: another number of them, or one whose limits read at last.
bool fansAppearedSince(const RawSMCResponse& earlier, const RawSMCResponse& report) {
    // An empty report would differ in number too, but shows no fan that could have appeared.
    if (report.fans.empty())
        return false;
    if (earlier.fans.size() != report.fans.size())
        return true;
    // The sizes are equal from here on, so one index is valid in both reports.
    for (size_t i = 0; i < report.fans.size(); ++i)
        if (hasPlausibleLimits(report.fans[i]) && !hasPlausibleLimits(earlier.fans[i]))
            return true;
    return false;
}

} // namespace

RawSMCResponse SMCEngineBridge::readReport() {
    RawSMCResponse report = services_.engine.readRawSMC();
    limits_.mend(report.fans);
    if (services_.extraSensors != nullptr)
        mergeIntoGroups(report.sensors, services_.extraSensors->readSensors());
    return report;
}

// Under the automatic preset with no fan rules, the failsafe still watches while a fan reads
// "Constant" and the ledger says we forced it.
bool SMCEngineBridge::failsafeWatches(const RawSMCResponse& report) const {
    if (!fanOverrides_.empty() || services_.settingsStore.settings().activePreset != kAutomaticPreset)
        return true;
    return std::any_of(report.fans.begin(), report.fans.end(), [this](const RawSMCFan& fan) {
        return fan.mode == "Constant" && ledger_.forcedByUs(fan.index);
    });
}

// The order matters: health is judged before any write, the failsafe is settled before the fans
// are driven, and history is recorded before the snapshot that shows it. The lookup maps point
// into lastRaw_, which must not be replaced until the poll is done.
const SMCEngineBridge::Snapshot& SMCEngineBridge::pollNowSync() {
    RawSMCResponse fresh = readReport();
    // Compared before lastRaw_ is overwritten. The first report has nothing to be compared with
    // and never counts as an appearance.
    const bool fansAppeared = lastRaw_ && fansAppearedSince(*lastRaw_, fresh);
    lastRaw_ = std::move(fresh);
    const RawSMCResponse& report = *lastRaw_;
    if (fansAppeared && fansAppeared_)
        fansAppeared_();
    VentrixSettings& settings = services_.settingsStore.settings();

    keepSensorValid(settings.topbarSensor, report.sensors);
    keepSensorValid(settings.controlSensor, report.sensors);

    SensorsByKey sensorsByKey;
    for (const RawSMCSensor& sensor : report.sensors)
        sensorsByKey.emplace(sensor.key, &sensor);
    FansByIndex fansByIdx;
    for (const RawSMCFan& fan : report.fans)
        fansByIdx.emplace(fan.index, &fan);

    // Judged before this poll writes anything, against the rules the last poll left.
    const std::vector<FanHealth> fanHealth = health_.evaluate(
        report.fans, [this](std::int64_t index) { return ruleStanding(index); },
        services_.clock.monotonicSeconds(), settings.fanHealthAlertsEnabled);

    curve_.smooth(report.sensors, settings.smoothingAlpha);
    failsafe_.evaluate(report, settings, failsafeWatches(report));
    // The exchange empties the slot before the task runs, so it runs once and may itself leave a
    // new task there.
    if (!failsafe_.engaged() && afterFailsafe_)
        std::exchange(afterFailsafe_, nullptr)();

    std::vector<FanControlEntry> fanEntries;
    // Each fan is handled either by the failsafe or by its rule, never by both in one poll.
    for (const RawSMCFan& fan : report.fans)
        fanEntries.push_back(failsafe_.engaged()
                                 ? failsafe_.holdFan(fan)
                                 : curve_.controlFan(fan, report.sensors, settings, fanOverrides_));

    history_.record(report, settings, services_.clock.secondsSinceEpoch());

    Snapshot snapshot =
        buildStateSnapshot({report, fanEntries, history_.samples(),
                            presetListing_.list(customPresets(), sensorsByKey, fansByIdx,
                                                settings.controlSensor, settings.useFahrenheit),
                            settings, failsafe_.engaged(), services_.engine.isSMCHelperPrivileged(),
                            services_.engine.lastHwWrite()});
    // Health is matched to fans by position, as both follow the order of the report; the double
    // bound covers lists of different length.
    for (size_t i = 0; i < snapshot.fans.size() && i < fanHealth.size(); ++i)
        snapshot.fans[i].health = fanHealth[i];
    snapshot.saveError = unsavedText();
    publish(std::move(snapshot));
    if (services_.metricsFile != nullptr)
        services_.metricsFile->pollFinished(*latestSnapshot_, services_.clock.secondsSinceEpoch());
    // Only this queue replaces the pointer, so the snapshot it names lives until the next poll.
    return *latestSnapshot_;
}

// Tells the health check whether a fan is being held and how far its target may be off. An engaged
// failsafe comes before the fan's own rule, and a fan with neither keeps the defaults.
FanRuleStanding SMCEngineBridge::ruleStanding(std::int64_t fanIndex) const {
    FanRuleStanding standing;
    standing.ourTarget = ledger_.ourTarget(fanIndex);
    if (failsafe_.engaged()) {
        standing.held = true;
        standing.writeTolerance = ThermalFailsafe::kWriteTolerance;
    } else if (auto rule = fanOverrides_.find(fanIndex); rule != fanOverrides_.end()) {
        standing.held = rule->second.mode == "Constant" || rule->second.mode == "Sensor";
        standing.writeTolerance = rule->second.mode == "Constant" ? CurveControl::kConstantWriteTolerance
                                                                  : CurveControl::kCurveWriteTolerance;
    }
    return standing;
}

void SMCEngineBridge::keepSensorValid(std::string& configuredKey, const std::vector<RawSMCSensor>& sensors) {
    // A report without sensors says nothing about whether the chosen one still exists, so the
    // choice stays.
    if (sensors.empty())
        return;
    const bool reported = std::any_of(sensors.begin(), sensors.end(), [&](const RawSMCSensor& sensor) {
        return sensor.key == configuredKey;
    });
    if (!configuredKey.empty() && reported)
        return;
    // The list has at least one sensor here thanks to the early return. The replacement is saved,
    // so the earlier choice does not come back if its sensor does.
    configuredKey = resolveBestCPUSensor(sensors, configuredKey)->key;
    saveSettings();
}

// A change also saves again whatever an earlier save could not.
void SMCEngineBridge::saveSettings() {
    services_.settingsStore.saveSettings();
    if (services_.presetStore.file().unsaved())
        services_.presetStore.saveCustomPresets();
    publishSettings();
}

void SMCEngineBridge::saveCustomPresets() {
    services_.presetStore.saveCustomPresets();
    if (services_.settingsStore.file().unsaved())
        services_.settingsStore.saveSettings();
    publishSettings();
}

bool SMCEngineBridge::saveUnsaved() {
    bool saved = true;
    if (services_.settingsStore.file().unsaved())
        saved = services_.settingsStore.saveSettings();
    // The save is called before `saved` is looked at, so the presets are written even if the
    // settings just failed. With nothing unsaved the result is true.
    if (services_.presetStore.file().unsaved())
        saved = services_.presetStore.saveCustomPresets() && saved;
    return saved;
}

std::optional<std::string> SMCEngineBridge::unsavedText() const {
    return describeUnsaved({&services_.settingsStore.file(), &services_.presetStore.file()});
}

void SMCEngineBridge::publish(Snapshot snapshot) {
    auto published = std::make_shared<const Snapshot>(std::move(snapshot));
    {
        // The lock must end with this block: publishSettings may take the same mutex, which cannot
        // be locked twice by one thread.
        std::lock_guard<std::mutex> lock(publishedMutex_);
        latestSnapshot_ = published;
    }
    publishSettings();
    std::weak_ptr<bool> alive = alive_;
    // Raised before the post, or the main thread could lower it first.
    ++statesUndelivered_;
    services_.mainThread.post([this, alive, published] {
        if (alive.expired())
            return;
        // Lowered before the observers run, so a state counts as delivered once the main thread
        // takes it up.
        --statesUndelivered_;
        for (const StateObserver& observer : observers_)
            observer(*published);
    });
}

// Only the queue changes settings and presets, so comparing needs no lock; most polls change neither.
void SMCEngineBridge::publishSettings() {
    const VentrixSettings& settings = services_.settingsStore.settings();
    if (publishedSettings_->settings == settings && publishedSettings_->customPresets == customPresets())
        return;
    // Built before the lock is taken, so readers wait only for the pointer to be swapped.
    auto current = std::make_shared<const PublishedSettings>(
        PublishedSettings{settings, customPresetOrder(customPresets()), customPresets()});
    std::lock_guard<std::mutex> lock(publishedMutex_);
    publishedSettings_ = std::move(current);
}

// The list has no lock and is walked on the main thread, so observers must be added there.
void SMCEngineBridge::addStateObserver(StateObserver observer) {
    observers_.push_back(std::move(observer));
}

// The caller's copy of the pointer keeps its snapshot alive and unchanged after later polls
// publish new ones.
std::shared_ptr<const SMCEngineBridge::Snapshot> SMCEngineBridge::latestSnapshot() const {
    std::lock_guard<std::mutex> lock(publishedMutex_);
    return latestSnapshot_;
}

std::shared_ptr<const PublishedSettings> SMCEngineBridge::publishedSettings() const {
    std::lock_guard<std::mutex> lock(publishedMutex_);
    return publishedSettings_;
}

RawSMCResponse SMCEngineBridge::commandReport() {
    // Kept as the last report, so the next poll compares its fans with the ones this command saw.
    if (!lastRaw_)
        lastRaw_ = readReport();
    return *lastRaw_;
}

// Also drops the waiting task, which would otherwise run at the next poll and act on top of the
// command that took over.
void SMCEngineBridge::takeOverFromFailsafe() {
    failsafe_.release();
    afterFailsafe_ = nullptr;
}

// There is one slot, so a newer task replaces one still waiting. It runs in the first poll that
// finds the failsafe not engaged.
void SMCEngineBridge::afterFailsafeReleases(std::function<void()> task) {
    afterFailsafe_ = std::move(task);
}
