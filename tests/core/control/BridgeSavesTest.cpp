#include "BridgeHarness.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

RawSMCResponse oneFanMac() {
    return makeReport({makeFan(0, 1200, 6000, 1200)}, {makeSensor("TC_AVG", 50.0)});
}

JsonValue latestSnapshot(BridgeHarness& h) {
    return JsonValue::parse(h.bridge.latestSnapshot()->toCompactJson());
}

// A save that fails shows on the dashboard with its folder and reason; the next change, to the
// settings or the presets, saves again whatever is unsaved, and the message goes.
TEST(BridgeSaves, AFailedSaveShowsAndTheNextChangeOfAnyKindSavesItAgain) {
    BridgeHarness h;
    h.engine.reports = {oneFanMac()};
    const std::string presets = h.folder.presetsFilePath();
    std::filesystem::create_directory(presets);

    h.commands.saveCurrentAsPreset("Quiet");
    h.settle();
    EXPECT_EQ(latestSnapshot(h).value("save_error", JsonValue()),
              "Cannot save presets in " + h.folder.path() + ": Is a directory");
    EXPECT_EQ(SettingsStore::decode(readText(h.folder.settingsFilePath()))->activePreset, "Quiet");

    std::filesystem::remove(presets);
    h.commands.applySettingsPatch(JsonValue{{"theme", "nordic"}});
    h.settle();
    EXPECT_EQ(PresetStore::decode(readText(presets)), h.presetStore.customPresets());
    EXPECT_EQ(h.presetStore.customPresets().count("Quiet"), 1u);
    EXPECT_FALSE(latestSnapshot(h).contains("save_error"));

    // And the other way round: a preset change saves the settings that could not be.
    std::filesystem::remove(h.folder.settingsFilePath());
    std::filesystem::create_directory(h.folder.settingsFilePath());
    h.commands.applySettingsPatch(JsonValue{{"theme", "light"}});
    h.settle();
    EXPECT_EQ(latestSnapshot(h).value("save_error", JsonValue()),
              "Cannot save settings in " + h.folder.path() + ": Is a directory");
    std::filesystem::remove(h.folder.settingsFilePath());
    h.commands.deleteCustomPreset("Quiet");
    h.settle();
    EXPECT_EQ(SettingsStore::decode(readText(h.folder.settingsFilePath()))->theme, "light");
    EXPECT_FALSE(latestSnapshot(h).contains("save_error"));
}

} // namespace
