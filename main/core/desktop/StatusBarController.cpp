/*
 * Reduces each snapshot to the values the top-bar item shows, then answers questions about its
 * menu and spin from them. update builds a fresh set of values, replaces the old one at its end
 * and stores the settings with it, so statusMenu and spinPeriod combine values and settings of the
 * same update. The preset names are cached separately and read again only when the shared list is
 * replaced.
 */
#include "desktop/StatusBarController.h"

#include "desktop/MenuPresetNames.h"
#include "desktop/StatusMenuModel.h"
#include "desktop/StatusSpin.h"
#include "desktop/StatusTelemetry.h"

#include <algorithm>

void StatusBarController::update(const StateSnapshot& snapshot, const VentrixSettings& settings) {
    settings_ = settings;
    // Starting from the defaults means nothing lingers from the last snapshot: without fans the
    // speed goes back to 0 in the range 2000 to 6200.
    StatusDisplayValues v;
    v.latestIsFanless = snapshot.fans.empty();
    if (snapshot.failsafeEngaged)
        v.latestTroubles.push_back("Failsafe active");
    for (const SnapshotFan& fan : snapshot.fans)
        if (fan.health == FanHealth::stalled)
            v.latestTroubles.push_back(fan.reported.name + " not spinning");
    // Reported once however many fans are affected, unlike stalled fans, which are named one by
    // one. Added last to keep the gravest trouble first.
    if (std::any_of(snapshot.fans.begin(), snapshot.fans.end(),
                    [](const SnapshotFan& f) { return f.health == FanHealth::foreign; }))
        v.latestTroubles.push_back("Another program controls the fans");
    v.latestUnitStr = settings.useFahrenheit ? "°F" : "°C";

    const auto& fans = snapshot.fans;
    auto fan = std::find_if(fans.begin(), fans.end(),
                            [&](const SnapshotFan& f) { return f.reported.index == settings.topbarFan; });
    // A chosen fan that is not in the snapshot gives way to the first one. With no fans at all,
    // begin equals end, so the check below is still needed.
    if (fan == fans.end())
        fan = fans.begin();
    if (fan != fans.end()) {
        v.latestRpm = fan->reported.actualRpm;
        v.latestMinRpm = fan->reported.minRpm;
        v.latestMaxRpm = fan->reported.maxRpm;
        v.latestFanName = fan->reported.name;
    }

    // 0 °C and 32 °F are the same temperature, so without a sensor both units still agree.
    double celsius = 0;
    double fahrenheit = 32;
    if (const auto* sensor = topBarSensor(snapshot.sensors, settings.topbarSensor)) {
        celsius = sensor->celsius;
        fahrenheit = sensor->fahrenheit;
        v.latestSensorName = sensor->name;
    }
    v.latestTempC = celsius;
    v.latestTempDisplay = settings.useFahrenheit ? fahrenheit : celsius;

    v.latestActivePreset = settings.activePreset;
    // The list is shared between polls until it changes: only then are its names read again.
    if (snapshot.customPresets != shownPresets_) {
        // Keeping the pointer also keeps the old list alive, so a new list cannot take over its
        // address and pass for the one already read.
        shownPresets_ = snapshot.customPresets;
        presetNames_.clear();
        for (const SnapshotPreset& preset : *shownPresets_)
            presetNames_.push_back(preset.name);
    }
    // Worked out on each update even when the list is unchanged, because the active preset may
    // have moved in or out of the listed part.
    v.latestMenuPresets = menuPresetNames(presetNames_, settings.activePreset);
    v.latestCustomPresetCount = presetNames_.size();
    v.latestFanLines = fanTelemetryLines(fans);
    v.latestTempLines = temperatureTelemetryLines(snapshot.sensors, settings);
    values_ = std::move(v);
}

std::vector<StatusMenuItem> StatusBarController::statusMenu() const {
    return buildStatusMenu(values_, settings_);
}

std::optional<double> StatusBarController::spinPeriod() const {
    if (!isStatusMenuOpen_)
        return std::nullopt;
    return fanSpinPeriod(values_, settings_);
}
