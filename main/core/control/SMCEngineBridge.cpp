#include "control/SMCEngineBridge.h"

#include "control/BestCPUSensor.h"
#include "control/SetFanRequest.h"
#include "control/SnapshotBuilder.h"
#include "settings/PowerPresetRule.h"
#include "settings/PresetCycle.h"
#include "settings/PresetName.h"
#include "settings/PresetSummary.h"
#include "settings/SettingsPatch.h"
#include "support/AtomicFile.h"
#include "support/JsonFile.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace {

const char* const kAutomatic = "Automatic";
const char* const kFullBlast = "Full Blast";
const char* const kCpuCooling = "CPU Cooling (Sensor)";
constexpr std::chrono::milliseconds kWakeRestoreDelay{2500};

// Every service but the engine passes on as given; a service added to BridgeServices must be named here too.
static_assert(sizeof(BridgeServices) == 12 * sizeof(void*));
BridgeServices throughLedger(BridgeServices services, EngineRunning& ledger) {
    return BridgeServices{ledger,
                          services.settingsStore,
                          services.presetStore,
                          services.mainThread,
                          services.clock,
                          services.notifications,
                          services.loginItems,
                          services.hotkeys,
                          services.wakeSource,
                          services.presetDialogs,
                          services.powerSource,
                          services.metricsFile};
}

} // namespace

SMCEngineBridge::SMCEngineBridge(BridgeServices services)
    : ledger_(services.engine), services_(throughLedger(services, ledger_)), curve_(ledger_),
      failsafe_(ledger_, services.notifications), health_(services.notifications) {
    publishSettings();
    setupSleepWakeObserver();
}

SMCEngineBridge::~SMCEngineBridge() = default;

void SMCEngineBridge::pollAsync(std::function<void(const Snapshot&)> completion) {
    queue_.async([this, completion = std::move(completion)] {
        Snapshot snapshot = pollNowSync();
        if (completion)
            services_.mainThread.post([completion, snapshot] { completion(snapshot); });
    });
}

void SMCEngineBridge::pollAsyncCoalesced() {
    if (pollWaiting_.exchange(true))
        return;
    queue_.async([this] {
        // Cleared as the poll starts: a tick during this poll may queue the next one.
        pollWaiting_ = false;
        pollNowSync();
    });
}

void SMCEngineBridge::restoreAllFansAndFinish(std::function<void(bool handedBack)> completion) {
    queue_.finishWith([this, completion = std::move(completion)] {
        // Released whatever we owe: a crash of an earlier run may have left a fan forced.
        const bool owed = ledger_.owesRelease();
        const bool handedBack = services_.engine.restoreAllFansToAutomatic() || !owed;
        if (completion)
            services_.mainThread.post([completion, handedBack] { completion(handedBack); });
    });
}

const SMCEngineBridge::Snapshot& SMCEngineBridge::pollNowSync() {
    lastRaw_ = services_.engine.readRawSMC();
    const RawSMCResponse& report = *lastRaw_;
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
    const std::vector<FanHealth> fanHealth =
        health_.evaluate(report.fans, [this](std::int64_t index) { return ruleStanding(index); },
                         services_.clock.secondsSinceEpoch(), settings.fanHealthAlertsEnabled);

    curve_.smooth(report.sensors, settings.smoothingAlpha);
    failsafe_.evaluate(report, settings, !fanOverrides_.empty());
    if (!failsafe_.engaged() && presetAfterFailsafe_) {
        const auto [name, notifyUser] = *std::exchange(presetAfterFailsafe_, std::nullopt);
        applyPresetSync(name, notifyUser, PresetSwitch::automatic);
    }

    std::vector<FanControlEntry> fanEntries;
    for (const RawSMCFan& fan : report.fans)
        fanEntries.push_back(failsafe_.engaged()
                                 ? failsafe_.holdFan(fan)
                                 : curve_.controlFan(fan, report.sensors, settings, fanOverrides_));

    history_.record(report, settings, services_.clock.secondsSinceEpoch());

    Snapshot snapshot =
        buildStateSnapshot({report, fanEntries, history_.samples(),
                            presetListing_.list(customPresets(), sensorsByKey, fansByIdx, settings.controlSensor),
                            settings, failsafe_.engaged(), services_.engine.isSMCHelperPrivileged(),
                            services_.engine.lastHwWrite()});
    for (size_t i = 0; i < snapshot.fans.size() && i < fanHealth.size(); ++i)
        snapshot.fans[i].health = fanHealth[i];
    publish(std::move(snapshot));
    if (services_.metricsFile != nullptr)
        services_.metricsFile->pollFinished(*latestSnapshot_, services_.clock.secondsSinceEpoch());
    // Only this queue replaces the pointer, so the snapshot it names lives until the next poll.
    return *latestSnapshot_;
}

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
    if (sensors.empty())
        return;
    const bool reported = std::any_of(sensors.begin(), sensors.end(), [&](const RawSMCSensor& sensor) {
        return sensor.key == configuredKey;
    });
    if (!configuredKey.empty() && reported)
        return;
    configuredKey = resolveBestCPUSensor(sensors, configuredKey)->key;
    saveSettings();
}

void SMCEngineBridge::saveSettings() {
    services_.settingsStore.saveSettings();
    publishSettings();
}

void SMCEngineBridge::saveCustomPresets() {
    services_.presetStore.saveCustomPresets();
    publishSettings();
}

void SMCEngineBridge::publish(Snapshot snapshot) {
    auto published = std::make_shared<const Snapshot>(std::move(snapshot));
    {
        std::lock_guard<std::mutex> lock(publishedMutex_);
        latestSnapshot_ = published;
    }
    publishSettings();
    std::weak_ptr<bool> alive = alive_;
    services_.mainThread.post([this, alive, published] {
        if (alive.expired())
            return;
        for (const StateObserver& observer : observers_)
            observer(*published);
    });
}

// Only the queue changes settings and presets, so comparing needs no lock; most polls change neither.
void SMCEngineBridge::publishSettings() {
    const VentrixSettings& settings = services_.settingsStore.settings();
    if (publishedSettings_->settings == settings && publishedSettings_->customPresets == customPresets())
        return;
    auto current = std::make_shared<const PublishedSettings>(
        PublishedSettings{settings, customPresetOrder(customPresets()), customPresets()});
    std::lock_guard<std::mutex> lock(publishedMutex_);
    publishedSettings_ = std::move(current);
}

void SMCEngineBridge::addStateObserver(StateObserver observer) {
    observers_.push_back(std::move(observer));
}

std::shared_ptr<const SMCEngineBridge::Snapshot> SMCEngineBridge::latestSnapshot() const {
    std::lock_guard<std::mutex> lock(publishedMutex_);
    return latestSnapshot_;
}

std::shared_ptr<const PublishedSettings> SMCEngineBridge::publishedSettings() const {
    std::lock_guard<std::mutex> lock(publishedMutex_);
    return publishedSettings_;
}

// ---- Preset application

void SMCEngineBridge::applyPreset(const std::string& name, bool notifyUser, PresetSwitch by) {
    queue_.async([this, name, notifyUser, by] {
        applyPresetSync(name, notifyUser, by);
        pollNowSync();
    });
}

void SMCEngineBridge::releaseFailsafeForUser() {
    failsafe_.release();
    presetAfterFailsafe_.reset();
}

void SMCEngineBridge::applyPresetSync(const std::string& name, bool notifyUser, PresetSwitch by) {
    if (by == PresetSwitch::automatic && failsafe_.engaged()) {
        // The fans stay at maximum; the poll that sees the failsafe release applies it.
        presetAfterFailsafe_.emplace(name, notifyUser);
        return;
    }
    const RawSMCResponse report = lastRaw_ ? *lastRaw_ : services_.engine.readRawSMC();
    releaseFailsafeForUser();
    curve_.clearCurveMemory();
    VentrixSettings& s = settings();
    EngineRunning& engine = services_.engine;

    if (name == kFullBlast) {
        s.activePreset = kFullBlast;
        for (const RawSMCFan& fan : report.fans) {
            fanOverrides_[fan.index] = FanRule{.mode = "Constant", .rpm = fan.maxRpm};
            engine.hwSetConstant(fan.index, fan.maxRpm);
        }
    } else if (name == kCpuCooling) {
        s.activePreset = kCpuCooling;
        const auto best = resolveBestCPUSensor(report.sensors, s.controlSensor);
        const std::string key = best ? best->key : s.controlSensor;
        for (const RawSMCFan& fan : report.fans)
            fanOverrides_[fan.index] = FanRule{.mode = "Sensor",
                                               .sensorKey = key,
                                               .minTemp = FanRule::kDefaultMinTemp,
                                               .maxTemp = FanRule::kDefaultMaxTemp};
    } else if (name != kAutomatic && customPresets().count(name) != 0) {
        s.activePreset = name;
        applyCustomPreset(customPresets().at(name), report.fans);
    } else {
        // "Automatic", and any name that no longer exists.
        s.activePreset = kAutomatic;
        fanOverrides_.clear();
        engine.runSMC({"--set-all-auto"});
    }

    saveSettings();
    if (notifyUser && s.presetAlertsEnabled)
        services_.notifications.notifyPresetChanged(s.activePreset);
}

void SMCEngineBridge::reclaimFans() {
    queue_.async([this] {
        if (settings().activePreset == "Custom") {
            const std::vector<RawSMCFan> fans = commandFans();
            releaseFailsafeForUser();
            curve_.clearCurveMemory();
            applyCustomPreset(captureRulesInForce(fans), fans);
        } else {
            applyPresetSync(settings().activePreset, false);
        }
        pollNowSync();
    });
}

void SMCEngineBridge::applyCustomPreset(const Preset& preset, const std::vector<RawSMCFan>& fans) {
    const VentrixSettings& s = settings();
    fanOverrides_.clear();
    for (const RawSMCFan& fan : fans) {
        auto entry = preset.find(std::to_string(fan.index));
        const FanRule rule = entry != preset.end() ? entry->second : FanRule{};
        if (rule.mode == "Auto") {
            services_.engine.hwSetAuto(fan.index);
        } else if (rule.mode == "Constant") {
            const std::int64_t rpm = clampToFanLimits(rule.rpm.value_or(fan.minRpm), fan);
            fanOverrides_[fan.index] = FanRule{.mode = "Constant", .rpm = rpm};
            services_.engine.hwSetConstant(fan.index, rpm);
        } else if (rule.mode == "Sensor") {
            fanOverrides_[fan.index] = FanRule{.mode = "Sensor",
                                               .sensorKey = rule.sensorKey.value_or(s.controlSensor),
                                               .minTemp = rule.minTemp.value_or(FanRule::kDefaultMinTemp),
                                               .maxTemp = rule.maxTemp.value_or(FanRule::kDefaultMaxTemp)};
        }
    }
}

void SMCEngineBridge::startInitialPresetIfNeeded() {
    queue_.async([this] {
        if (settings().activePreset != kAutomatic)
            applyPresetSync(settings().activePreset, false);
        else // A run that crashed may have left a fan forced, and no rule would release it.
            ledger_.releaseLeftoversOfEarlierRuns();
        pollNowSync();
    });
    observePowerSource();
}

void SMCEngineBridge::observePowerSource() {
    if (services_.powerSource == nullptr)
        return;
    std::weak_ptr<bool> alive = alive_;
    services_.powerSource->observePowerSource([this, alive](bool onBattery) {
        if (alive.expired())
            return;
        reportedOnBattery_ = onBattery;
        powerSourceHeld_ = false;
        services_.mainThread.postAfter(kPowerSourceHold, [this, alive, report = ++powerReports_] {
            if (alive.expired() || report != powerReports_)
                return;
            powerSourceHeld_ = true;
            if (pendingWakeRestores_ == 0)
                followPowerSource();
        });
    });
}

void SMCEngineBridge::followPowerSource() {
    if (!powerSourceHeld_ || !reportedOnBattery_ || reportedOnBattery_ == followedOnBattery_)
        return;
    followedOnBattery_ = reportedOnBattery_;
    queue_.async([this, onBattery = *reportedOnBattery_] {
        // Decided on the queue, against the settings and presets of the moment.
        const auto preset = presetForPowerSource(onBattery, settings(), customPresets());
        if (!preset)
            return;
        applyPresetSync(*preset, true, PresetSwitch::automatic);
        pollNowSync();
    });
}

void SMCEngineBridge::setupSleepWakeObserver() {
    if (services_.wakeSource == nullptr)
        return;
    std::weak_ptr<bool> alive = alive_;
    services_.wakeSource->observeWake([this, alive] {
        if (alive.expired() || !publishedSettings()->settings.sleepWakeRestore)
            return;
        ++pendingWakeRestores_;
        services_.mainThread.postAfter(kWakeRestoreDelay, [this, alive] {
            if (alive.expired())
                return;
            // The preset in force when the delay ends, not when the machine woke.
            const std::string active = publishedSettings()->settings.activePreset;
            if (active != kAutomatic)
                applyPreset(active, false, PresetSwitch::automatic);
            if (--pendingWakeRestores_ == 0)
                followPowerSource();
        });
    });
}

// ---- Settings changes

void SMCEngineBridge::updateSettings(std::function<void(VentrixSettings&)> change) {
    queue_.async([this, change = std::move(change)] {
        VentrixSettings& s = settings();
        const bool launchAtLogin = s.launchAtLogin;
        const bool hotkeysEnabled = s.globalHotkeysEnabled;
        change(s);
        saveSettings();
        if (s.launchAtLogin != launchAtLogin && services_.loginItems != nullptr)
            services_.loginItems->setEnabled(s.launchAtLogin);
        if (s.globalHotkeysEnabled != hotkeysEnabled)
            syncHotkeysOnMainThread();
        pollNowSync();
    });
}

void SMCEngineBridge::applySettingsPatch(JsonValue patch) {
    updateSettings([this, patch = std::move(patch)](VentrixSettings& s) {
        applySettingsPatchTo(patch, s, fanOverrides_);
    });
}

void SMCEngineBridge::resetDefaults() {
    queue_.async([this] {
        VentrixSettings& s = settings();
        const bool suppressMovePrompt = s.suppressMoveToApplicationsPrompt;
        s = VentrixSettings{};
        s.suppressMoveToApplicationsPrompt = suppressMovePrompt;
        fanOverrides_.clear();
        releaseFailsafeForUser();
        services_.engine.runSMC({"--set-all-auto"});
        saveSettings();
        if (services_.loginItems != nullptr)
            services_.loginItems->setEnabled(false);
        syncHotkeysOnMainThread();
        pollNowSync();
    });
}

void SMCEngineBridge::syncHotkeysOnMainThread() {
    if (services_.hotkeys == nullptr)
        return;
    std::weak_ptr<bool> alive = alive_;
    services_.mainThread.post([this, alive] {
        if (!alive.expired())
            services_.hotkeys->syncWithSettings();
    });
}

// ---- Fan and preset commands

bool SMCEngineBridge::hasFan(const std::vector<RawSMCFan>& fans, std::int64_t index) {
    return std::any_of(fans.begin(), fans.end(),
                       [index](const RawSMCFan& fan) { return fan.index == index; });
}

std::vector<RawSMCFan> SMCEngineBridge::commandFans() {
    return lastRaw_ ? lastRaw_->fans : services_.engine.readRawSMC().fans;
}

Preset SMCEngineBridge::captureRulesInForce(const std::vector<RawSMCFan>& fans) const {
    Preset preset;
    for (const RawSMCFan& fan : fans) {
        auto rule = fanOverrides_.find(fan.index);
        preset[std::to_string(fan.index)] = rule != fanOverrides_.end() ? rule->second : FanRule{};
    }
    return preset;
}

void SMCEngineBridge::storeCustomPreset(const std::string& name, const Preset& preset) {
    customPresets()[name] = preset;
    saveCustomPresets();
    settings().activePreset = name;
}

void SMCEngineBridge::setFan(JsonValue payload) {
    const std::optional<SetFanRequest> parsed = SetFanRequest::fromPayload(payload);
    if (!parsed || (!parsed->presetName.empty() && !isAcceptableCustomPresetName(parsed->presetName)))
        return;
    queue_.async([this, request = *parsed] {
        const std::vector<RawSMCFan> fans = commandFans();
        std::vector<std::int64_t> targets;
        if (request.index < 0)
            for (const RawSMCFan& fan : fans)
                targets.push_back(fan.index);
        else
            targets.push_back(request.index);
        // A fan the report lacks is never forced: the engine would set a mode key or mask bit
        // that no release of the reported fans clears.
        if (request.index >= 0 && !hasFan(fans, request.index))
            return;

        releaseFailsafeForUser();
        VentrixSettings& s = settings();
        for (std::int64_t index : targets) {
            auto listed =
                std::find_if(fans.begin(), fans.end(), [&](const RawSMCFan& f) { return f.index == index; });
            const RawSMCFan* fan = listed != fans.end() ? &*listed : nullptr;
            if (request.mode == "Auto") {
                fanOverrides_.erase(index);
                curve_.forgetFan(index);
                services_.engine.hwSetAuto(index);
            } else if (request.mode == "Constant") {
                const std::int64_t target = request.constantTarget(fan);
                fanOverrides_[index] = FanRule{.mode = "Constant", .rpm = target};
                services_.engine.hwSetConstant(index, target);
            } else if (request.mode == "Sensor") {
                const std::string key = request.sensorKey.value_or(s.controlSensor);
                fanOverrides_[index] = FanRule{.mode = "Sensor",
                                               .sensorKey = key,
                                               .minTemp = request.minTemp,
                                               .maxTemp = request.maxTemp};
                curve_.forgetFan(index);
                s.controlSensor = key;
            }
        }

        if (!request.presetName.empty())
            storeCustomPreset(request.presetName, captureRulesInForce(fans));
        else
            s.activePreset = fanOverrides_.empty() ? kAutomatic : "Custom";
        saveSettings();
        pollNowSync();
    });
}

void SMCEngineBridge::saveCurrentAsPreset(const std::string& name) {
    const std::string trimmed = trimPresetName(name);
    if (!isAcceptableCustomPresetName(trimmed))
        return;
    queue_.async([this, trimmed] {
        storeCustomPreset(trimmed, captureRulesInForce(commandFans()));
        saveSettings();
        pollNowSync();
    });
}

void SMCEngineBridge::deleteCustomPreset(const std::string& name) {
    queue_.async([this, trimmed = trimPresetName(name)] {
        customPresets().erase(trimmed);
        saveCustomPresets();
        if (settings().activePreset == trimmed)
            applyPresetSync(kAutomatic, false);
        pollNowSync();
    });
}

// ---- Preset files

void SMCEngineBridge::exportPresetsWithPanel() {
    std::weak_ptr<bool> alive = alive_;
    services_.mainThread.post([this, alive] {
        if (alive.expired() || services_.presetDialogs == nullptr)
            return;
        auto path = services_.presetDialogs->chooseExportFile("Export Ventrix Custom Presets",
                                                              "Ventrix-Presets.json");
        if (!path)
            return;
        if (auto text = PresetStore::encode(publishedSettings()->customPresets))
            writeFileAtomically(*path, *text, std::nullopt);
    });
}

void SMCEngineBridge::importPresetsWithPanel() {
    std::weak_ptr<bool> alive = alive_;
    services_.mainThread.post([this, alive] {
        if (alive.expired() || services_.presetDialogs == nullptr)
            return;
        auto path = services_.presetDialogs->chooseImportFile("Import Ventrix Custom Presets");
        if (!path)
            return;
        std::optional<CustomPresets> imported;
        if (auto text = readWholeFile(*path))
            imported = PresetStore::decode(*text);
        const bool namesAcceptable =
            imported && std::all_of(imported->begin(), imported->end(), [](const auto& entry) {
                return isAcceptableCustomPresetName(entry.first);
            });
        if (!namesAcceptable) {
            services_.presetDialogs->showWarning(
                "Invalid Preset File", "The selected JSON file could not be read as Ventrix presets.");
            return;
        }
        queue_.async([this, presets = std::move(*imported)] {
            for (const auto& [name, preset] : presets)
                customPresets()[name] = preset;
            saveCustomPresets();
            pollNowSync();
        });
    });
}

// ---- Hot-key actions

void SMCEngineBridge::toggleFullBlastHotkey() {
    const bool fullBlast = publishedSettings()->settings.activePreset == kFullBlast;
    applyPreset(fullBlast ? kAutomatic : kFullBlast, true);
}

void SMCEngineBridge::cycleNextPresetHotkey() {
    const auto current = publishedSettings();
    applyPreset(nextPresetInCycle(current->settings.activePreset, current->customPresetNames), true);
}
