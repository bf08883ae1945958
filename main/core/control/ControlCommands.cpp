/*
 * Carries out fan, preset and settings commands, and puts the active preset back in force when the
 * fans appear or the failsafe lets go. The commands post their work to the bridge's queue, where a
 * task changes the settings and the fan overrides, calls the engine, saves and then polls. The
 * functions ending in Sync do their work directly and are called from such tasks. Constant and
 * automatic rules reach the engine here, while sensor rules are only recorded in the overrides.
 */
#include "control/ControlCommands.h"

#include "control/BestCPUSensor.h"
#include "control/CurveControl.h"
#include "control/KnownFanLimits.h"
#include "settings/PresetCycle.h"
#include "settings/PresetName.h"
#include "settings/SettingsPatch.h"

#include <algorithm>
#include <utility>

ControlCommands::ControlCommands(CommandServices services) : services_(services), bridge_(services.bridge) {
    // Rules applied while the report had no fans (the driver not loaded yet, a read that failed)
    // reached none: the active preset again once the fans are there.
    bridge_.whenFansAppear([this] { reapplyActivePresetSync(PresetSwitch::automatic); });
}

ControlCommands::~ControlCommands() {
    // The callback captures this, so it is taken away on the queue. The wait after it lets the
    // tasks already queued, which capture this as well, finish before the members are destroyed.
    bridge_.queue().async([this] { bridge_.whenFansAppear(nullptr); });
    bridge_.queue().waitUntilIdle();
}

// ---- Preset application

void ControlCommands::applyPreset(const std::string& name, bool notifyUser, PresetSwitch by) {
    bridge_.queue().async([this, name, notifyUser, by] {
        applyPresetSync(name, notifyUser, by);
        bridge_.pollNowSync();
    });
}

void ControlCommands::applyPresetSync(const std::string& name, bool notifyUser, PresetSwitch by) {
    // Only an automatic switch waits for the failsafe; one the user chose goes on and takes the
    // fans over. Until the postponed call runs, the active preset is neither changed nor saved and
    // no notification is sent. That call is automatic again, so it waits once more if the failsafe
    // is engaged by then.
    if (by == PresetSwitch::automatic && bridge_.failsafeEngaged()) {
        // The fans stay at maximum; the poll that sees the failsafe release applies it.
        bridge_.afterFailsafeReleases(
            [this, name, notifyUser] { applyPresetSync(name, notifyUser, PresetSwitch::automatic); });
        return;
    }
    const RawSMCResponse report = bridge_.commandReport();
    bridge_.takeOverFromFailsafe();
    bridge_.clearCurveMemory();
    VentrixSettings& s = bridge_.settings();
    EngineRunning& engine = bridge_.engine();
    FanOverrides& overrides = bridge_.fanOverrides();

    // The built-in names are tested before the stored presets, so a stored preset that shares one
    // of them is never applied.
    if (name == kFullBlastPreset) {
        s.activePreset = kFullBlastPreset;
        // A fan whose limits are unknown gets its rule when they are known, and then its maximum.
        for (const RawSMCFan& fan : report.fans) {
            overrides[fan.index] = FanRule{.mode = "Constant", .rpm = fan.maxRpm};
            if (hasPlausibleLimits(fan))
                engine.hwSetConstant(fan.index, fan.maxRpm);
        }
    } else if (name == kCpuCoolingPreset) {
        s.activePreset = kCpuCoolingPreset;
        const auto best = resolveBestCPUSensor(report.sensors, s.controlSensor);
        // No sensor is found only when the report lists none. The rule then names the configured
        // control sensor, so it has a key in either case.
        const std::string key = best ? best->key : s.controlSensor;
        for (const RawSMCFan& fan : report.fans)
            overrides[fan.index] = FanRule{.mode = "Sensor",
                                           .sensorKey = key,
                                           .minTemp = FanRule::kDefaultMinTemp,
                                           .maxTemp = FanRule::kDefaultMaxTemp};
    } else if (name != kAutomaticPreset && bridge_.customPresets().count(name) != 0) {
        s.activePreset = name;
        applyCustomPreset(bridge_.customPresets().at(name), report.fans);
    } else {
        // "Automatic", and any name that no longer exists.
        s.activePreset = kAutomaticPreset;
        overrides.clear();
        engine.runSMC({"--set-all-auto"});
    }

    bridge_.saveSettings();
    // Announces the preset that took effect, not the one asked for: a name that no longer exists
    // is announced as Automatic.
    if (notifyUser && s.presetAlertsEnabled)
        services_.notifications.notifyPresetChanged(s.activePreset);
}

void ControlCommands::reclaimFans() {
    reapplyActivePreset(PresetSwitch::chosenByUser);
}

void ControlCommands::reapplyActivePreset(PresetSwitch by) {
    bridge_.queue().async([this, by] {
        reapplyActivePresetSync(by);
        bridge_.pollNowSync();
    });
}

void ControlCommands::reapplyActivePresetSync(PresetSwitch by) {
    // A named preset is applied again from its definition, and applyPresetSync does its own
    // waiting for the failsafe. kCustomRules stands for rules that live only in the overrides, so
    // these are captured and applied below.
    if (bridge_.settings().activePreset != kCustomRules) {
        applyPresetSync(bridge_.settings().activePreset, false, by);
        return;
    }
    // The rules in force take the fans over again by themselves once the failsafe lets go.
    if (by == PresetSwitch::automatic && bridge_.failsafeEngaged())
        return;
    const std::vector<RawSMCFan> fans = bridge_.commandReport().fans;
    bridge_.takeOverFromFailsafe();
    bridge_.clearCurveMemory();
    // The capture has to be a copy, because applyCustomPreset clears the overrides before it reads
    // the preset.
    applyCustomPreset(captureRulesInForce(fans), fans);
}

void ControlCommands::applyCustomPreset(const Preset& preset, const std::vector<RawSMCFan>& fans) {
    const VentrixSettings& s = bridge_.settings();
    EngineRunning& engine = bridge_.engine();
    FanOverrides& overrides = bridge_.fanOverrides();
    // Starting from nothing, a fan whose rule is neither Constant nor Sensor ends up without an
    // override, even if an earlier preset gave it one.
    overrides.clear();
    for (const RawSMCFan& fan : fans) {
        // Presets are keyed by the fan index as decimal text, so fan 0 is looked up as "0". A fan
        // the preset does not mention gets a default FanRule.
        auto entry = preset.find(std::to_string(fan.index));
        const FanRule rule = entry != preset.end() ? entry->second : FanRule{};
        if (rule.mode == "Constant" && hasPlausibleLimits(fan)) {
            // A Constant rule without a speed falls back to the fan's minimum: with a minimum of
            // 1350 it asks for 1350. The override holds the clamped speed, the same one the engine
            // is given.
            const std::int64_t rpm = clampToFanLimits(rule.rpm.value_or(fan.minRpm), fan);
            overrides[fan.index] = FanRule{.mode = "Constant", .rpm = rpm};
            engine.hwSetConstant(fan.index, rpm);
        } else if (rule.mode == "Constant") {
            // Clamped and written once the fan's limits are known; until then the system drives it.
            overrides[fan.index] = FanRule{.mode = "Constant", .rpm = rule.rpm};
            engine.hwSetAuto(fan.index);
        } else if (rule.mode == "Sensor") {
            // The gaps of the rule are filled now, so a rule without a sensor keeps today's
            // control sensor even if the setting changes later. No engine call is made for it
            // here.
            overrides[fan.index] = FanRule{.mode = "Sensor",
                                           .sensorKey = rule.sensorKey.value_or(s.controlSensor),
                                           .minTemp = rule.minTemp.value_or(FanRule::kDefaultMinTemp),
                                           .maxTemp = rule.maxTemp.value_or(FanRule::kDefaultMaxTemp),
                                           .sensorKeys = rule.sensorKeys,
                                           .combine = rule.combine};
        } else {
            // "Auto", and whatever else: a fan an earlier preset forced must not stay where it was.
            engine.hwSetAuto(fan.index);
        }
    }
}

void ControlCommands::startInitialPresetIfNeeded() {
    bridge_.queue().async([this] {
        // When kCustomRules was the saved preset and no stored preset has that name,
        // applyPresetSync falls through to Automatic and hands all fans back.
        if (bridge_.settings().activePreset != kAutomaticPreset)
            applyPresetSync(bridge_.settings().activePreset, false);
        else // A run that crashed may have left a fan forced, and no rule would release it.
            bridge_.releaseLeftoversOfEarlierRuns();
        bridge_.pollNowSync();
    });
}

// ---- Settings changes

void ControlCommands::updateSettings(std::function<void(VentrixSettings&)> change) {
    bridge_.queue().async([this, change = std::move(change)] {
        VentrixSettings& s = bridge_.settings();
        // Copied before the change runs, since s refers to the live settings. The login item and
        // the hot keys are then touched only when their own setting differs.
        const bool launchAtLogin = s.launchAtLogin;
        const bool hotkeysEnabled = s.globalHotkeysEnabled;
        change(s);
        bridge_.saveSettings();
        if (s.launchAtLogin != launchAtLogin && services_.loginItems != nullptr)
            services_.loginItems->setEnabled(s.launchAtLogin);
        if (s.globalHotkeysEnabled != hotkeysEnabled)
            syncHotkeysOnMainThread();
        bridge_.pollNowSync();
    });
}

void ControlCommands::applySettingsPatch(JsonValue patch) {
    // A patch may change fan overrides as well as settings, so it has to run inside the queued
    // task, like everything else that touches them.
    updateSettings([this, patch = std::move(patch)](VentrixSettings& s) {
        applySettingsPatchTo(patch, s, bridge_.fanOverrides());
    });
}

void ControlCommands::resetDefaults() {
    bridge_.queue().async([this] {
        VentrixSettings& s = bridge_.settings();
        // The answer to the move prompt is the one setting that survives the reset. The custom
        // presets are stored apart from the settings and are not touched either.
        const bool suppressMovePrompt = s.suppressMoveToApplicationsPrompt;
        s = VentrixSettings{};
        s.suppressMoveToApplicationsPrompt = suppressMovePrompt;
        bridge_.fanOverrides().clear();
        bridge_.takeOverFromFailsafe();
        bridge_.engine().runSMC({"--set-all-auto"});
        bridge_.saveSettings();
        // Done without comparing old and new values, unlike in updateSettings, so the login item
        // is switched off even if it had drifted from the setting.
        if (services_.loginItems != nullptr)
            services_.loginItems->setEnabled(false);
        syncHotkeysOnMainThread();
        bridge_.pollNowSync();
    });
}

void ControlCommands::syncHotkeysOnMainThread() {
    if (services_.hotkeys == nullptr)
        return;
    // The posted task may run after this object is gone, so it tests the weak pointer before using
    // any member. This relies on the object being destroyed on the main thread, where nothing can
    // come between the test and the call.
    std::weak_ptr<bool> alive = alive_;
    services_.mainThread.post([this, alive] {
        if (!alive.expired())
            services_.hotkeys->syncWithSettings();
    });
}

// ---- Fan and preset commands

Preset ControlCommands::captureRulesInForce(const std::vector<RawSMCFan>& fans) const {
    const FanOverrides& overrides = bridge_.fanOverrides();
    Preset preset;
    // Every reported fan gets an entry: with fans 0 and 1 and an override for 0 alone, "0" holds
    // that rule and "1" a default FanRule. Overrides of fans the report lacks are left out.
    for (const RawSMCFan& fan : fans) {
        auto rule = overrides.find(fan.index);
        preset[std::to_string(fan.index)] = rule != overrides.end() ? rule->second : FanRule{};
    }
    return preset;
}

// Replaces a preset of the same name. Only the presets are saved here; the caller must still call
// saveSettings, or the new active preset would not be kept.
void ControlCommands::storeCustomPreset(const std::string& name, const Preset& preset) {
    bridge_.customPresets()[name] = preset;
    bridge_.saveCustomPresets();
    bridge_.settings().activePreset = name;
}

void ControlCommands::setFan(SetFanRequest request) {
    // An unacceptable name drops the whole command before anything is queued, so the fans do not
    // change either. An empty name means the rules are not to be stored.
    if (!request.presetName.empty() && !isAcceptableCustomPresetName(request.presetName))
        return;
    bridge_.queue().async([this, request = std::move(request)] {
        const std::vector<RawSMCFan> fans = bridge_.commandReport().fans;
        const auto fanAt = [&](std::int64_t index) -> const RawSMCFan* {
            auto listed =
                std::find_if(fans.begin(), fans.end(), [&](const RawSMCFan& f) { return f.index == index; });
            return listed != fans.end() ? &*listed : nullptr;
        };
        std::vector<std::int64_t> targets;
        // A negative index addresses every reported fan.
        if (request.index < 0)
            for (const RawSMCFan& fan : fans)
                targets.push_back(fan.index);
        else
            targets.push_back(request.index);
        // A fan the report lacks is never forced: the engine would set a mode key or mask bit
        // that no release of the reported fans clears.
        if (request.index >= 0 && fanAt(request.index) == nullptr)
            return;

        bridge_.takeOverFromFailsafe();
        VentrixSettings& s = bridge_.settings();
        FanOverrides& overrides = bridge_.fanOverrides();
        EngineRunning& engine = bridge_.engine();
        for (std::int64_t index : targets) {
            if (request.mode == FanMode::automatic) {
                // Erased instead of stored as an automatic rule, so that the overrides become
                // empty once the last fan is handed back; that is what turns the active preset
                // into Automatic below.
                overrides.erase(index);
                bridge_.forgetCurve(index);
                engine.hwSetAuto(index);
            } else if (request.mode == FanMode::constant) {
                const std::int64_t target = request.constantTarget(fanAt(index));
                overrides[index] = FanRule{.mode = "Constant", .rpm = target};
                // Without known limits the poll that follows leaves the fan to the system.
                if (fanAt(index) != nullptr && hasPlausibleLimits(*fanAt(index)))
                    engine.hwSetConstant(index, target);
            } else {
                overrides[index] = request.curveRule(s.controlSensor);
                bridge_.forgetCurve(index);
                // A curve on one sensor makes it the control sensor; a list leaves that as it is.
                if (!request.sensorKeys)
                    s.controlSensor = *overrides[index].sensorKey;
            }
        }

        // Captured after the loop, so the stored preset holds the new rules of the targets
        // together with the unchanged rules of the other fans.
        if (!request.presetName.empty())
            storeCustomPreset(request.presetName, captureRulesInForce(fans));
        else
            s.activePreset = overrides.empty() ? kAutomaticPreset : kCustomRules;
        bridge_.saveSettings();
        bridge_.pollNowSync();
    });
}

void ControlCommands::saveCurrentAsPreset(const std::string& name) {
    const std::string trimmed = trimPresetName(name);
    if (!isAcceptableCustomPresetName(trimmed))
        return;
    bridge_.queue().async([this, trimmed] {
        // Makes no engine call, because the rules being stored are the ones already in force.
        storeCustomPreset(trimmed, captureRulesInForce(bridge_.commandReport().fans));
        bridge_.saveSettings();
        bridge_.pollNowSync();
    });
}

void ControlCommands::deleteCustomPreset(const std::string& name) {
    bridge_.queue().async([this, trimmed = trimPresetName(name)] {
        bridge_.customPresets().erase(trimmed);
        bridge_.saveCustomPresets();
        // The rules of a deleted preset would otherwise stay in force under a name that no longer
        // exists. Deleting any other preset leaves the fans alone.
        if (bridge_.settings().activePreset == trimmed)
            applyPresetSync(kAutomaticPreset, false);
        bridge_.pollNowSync();
    });
}

void ControlCommands::importPresets(CustomPresets presets) {
    bridge_.queue().async([this, presets = std::move(presets)] {
        // An imported preset replaces a stored one of the same name. The active preset is not
        // applied again here, so fans it governs keep their present rules until it is.
        for (const auto& [name, preset] : presets)
            bridge_.customPresets()[name] = preset;
        bridge_.saveCustomPresets();
        bridge_.pollNowSync();
    });
}

// ---- Hot keys

void ControlCommands::toggleFullBlast() {
    // Decided from the published copy, because the live settings are changed on the queue and this
    // runs on the caller's thread.
    const bool fullBlast = bridge_.publishedSettings()->settings.activePreset == kFullBlastPreset;
    applyPreset(fullBlast ? kAutomaticPreset : kFullBlastPreset, true);
}

void ControlCommands::cycleNextPreset() {
    // Held in one variable so that the active name and the list of presets come from the same
    // published state.
    const auto current = bridge_.publishedSettings();
    applyPreset(nextPresetInCycle(current->settings.activePreset, current->customPresetNames), true);
}
