/*
 * Checks how settings are loaded from and saved to disk, using real files in temporary folders. A
 * load either takes the file as it is, or falls back to defaults for some or all fields and writes
 * a complete file, first keeping the old one as a backup where it holds something to keep. The
 * outcome depends on what is in the way: no file, bad content, a file that may not be read, or
 * something that is not a file. A save writes every field, and one that fails must change nothing
 * on disk. Tests compare file contents, modes and neighbouring names as well as the values in
 * memory, since a load can get the values right and still lose the user's file.
 */
#include "settings/SettingsStore.h"
#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "Unprivileged.h"
#include "settings/DataFolder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

namespace {

// The file a first launch leaves behind: every key with its default, in ascending order.
const std::string kDefaultsFile = R"({
  "active_preset": "Automatic",
  "control_sensor": "",
  "failsafe_enabled": true,
  "failsafe_temp_c": 95.0,
  "fan_health_alerts_enabled": true,
  "global_hotkeys_enabled": false,
  "hidden_sensors": [],
  "hysteresis_c": 2.0,
  "launch_at_login": false,
  "preset_alerts_enabled": false,
  "preset_on_ac": "",
  "preset_on_battery": "",
  "show_menubar": true,
  "sleep_wake_restore": true,
  "smoothing_alpha": 0.35,
  "start_minimized": false,
  "suppress_move_prompt": false,
  "theme": "graphite",
  "thermal_alert_temp_c": 88.0,
  "thermal_alerts_enabled": true,
  "topbar_fan": 0,
  "topbar_hover_spin": false,
  "topbar_monochrome": false,
  "topbar_sensor": "",
  "topbar_show_icon": true,
  "topbar_show_rpm": true,
  "topbar_show_temp": true,
  "topbar_two_line": true,
  "use_fahrenheit": false
}
)";

// A new folder and one that already exists must both end with mode 0700. The second is set to 0755
// explicitly, so the umask cannot make it private beforehand and hide a create that leaves
// existing modes alone.
TEST(DataFolderTest, CreatesMissingParentsAndMakesTheFolderPrivate) {
    TempFolder tmp;
    DataFolder nested(tmp.file("config/Ventrix"));
    nested.create();
    EXPECT_EQ(modeOf(nested.path()), 0700);

    DataFolder existing(tmp.file("open"));
    std::filesystem::create_directory(existing.path());
    ::chmod(existing.path().c_str(), 0755);
    existing.create();
    EXPECT_EQ(modeOf(existing.path()), 0700);
}

TEST(SettingsStoreTest, FirstLaunchWritesTheDefaults) {
    TempFolder tmp;
    DataFolder folder(tmp.file("Ventrix"));
    // The folder must exist before the store loads, because a load without a file writes the
    // defaults into it.
    folder.create();
    SettingsStore store(folder.settingsFilePath());
    store.load();

    EXPECT_EQ(store.settings(), VentrixSettings{});
    // Compared byte for byte, so a new key, a changed default or another number format, such as 95
    // for 95.0, requires the expected text to change too.
    EXPECT_EQ(readText(folder.settingsFilePath()), kDefaultsFile);
    EXPECT_EQ(modeOf(folder.settingsFilePath()), 0600);
    EXPECT_EQ(modeOf(folder.path()), 0700);
    // There was no earlier file, so there is nothing to back up.
    EXPECT_FALSE(exists(folder.settingsFilePath() + ".bak"));
}

TEST(SettingsStoreTest, ReadableFileIsTakenAsItIsAndNotRewritten) {
    struct Case {
        std::string file;
        // Edits a default-constructed VentrixSettings into the expected result, so a case names
        // only the fields that differ.
        std::function<void(VentrixSettings&)> expect;
    };
    const Case cases[] = {
        {R"({"theme":"light"})", [](auto& s) { s.theme = "light"; }},
        {R"({"theme":null,"use_fahrenheit":null,"topbar_fan":3})", [](auto& s) { s.topbarFan = 3; }},
        // A whole number is one however it is written.
        {R"({"topbar_fan":1.0})", [](auto& s) { s.topbarFan = 1; }},
        {R"({"topbar_fan":-2e3})", [](auto& s) { s.topbarFan = -2000; }},
        // Integers are fine for doubles; nothing read from disk is clamped.
        {R"({"failsafe_temp_c":200,"smoothing_alpha":-0.5,"topbar_fan":-2})",
         [](auto& s) {
             s.failsafeTempC = 200.0;
             s.smoothingAlpha = -0.5;
             s.topbarFan = -2;
         }},
        {R"({"not_a_setting":[1,2],"hysteresis_c":3,"suppress_move_prompt":true})",
         [](auto& s) {
             s.hysteresisC = 3.0;
             // The key in the file is the shorter suppress_move_prompt; the field has a longer
             // name.
             s.suppressMoveToApplicationsPrompt = true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder tmp;
        writeText(tmp.file("settings.json"), c.file);
        SettingsStore store(tmp.file("settings.json"));
        store.load();

        VentrixSettings expected;
        c.expect(expected);
        // Keys that are absent or null must read as their defaults, since the expected value
        // starts from those.
        EXPECT_EQ(store.settings(), expected);
        // Unknown keys also stay in the file after a load; they go only when the settings are next
        // saved.
        EXPECT_EQ(readText(tmp.file("settings.json")), c.file);
        EXPECT_FALSE(exists(tmp.file("settings.json.bak")));
    }
}

TEST(SettingsStoreTest, UndecodableFileIsKeptAsBackupBeforeTheDefaultsReplaceIt) {
    // In the first file theme is valid, yet it is lost with the rest: a wrong kind in one of these
    // keys rejects the whole file. 9223372036854775808 is one more than a signed 64-bit integer
    // can hold. The last entry needs its length of 12, because a string built from the bare
    // literal would end at the zero byte.
    const std::string files[] = {
        R"({"theme":"light","failsafe_enabled":"false"})",
        R"({"topbar_fan":1.5})",
        R"({"topbar_fan":2.5e0})",
        R"({"topbar_fan":9223372036854775808})",
        R"({"theme":5})",
        R"({"failsafe_temp_c":"95"})",
        R"([{"theme":"light"}])",
        R"({"theme":"light")",
        "",
        std::string("\xff\xfe\0 not json", 12),
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        TempFolder tmp;
        writeText(tmp.file("settings.json"), file);
        // The rejected file replaces this older backup. A file that may not be read is treated
        // differently: it takes the next free name and leaves the backup alone.
        writeText(tmp.file("settings.json.bak"), "an older backup");
        SettingsStore store(tmp.file("settings.json"));
        store.load();

        EXPECT_EQ(store.settings(), VentrixSettings{});
        EXPECT_EQ(readText(tmp.file("settings.json")), kDefaultsFile);
        // The backup must match byte for byte, including the empty file and the one with a zero
        // byte in it.
        EXPECT_EQ(readText(tmp.file("settings.json.bak")), file);
        EXPECT_EQ(modeOf(tmp.file("settings.json.bak")), 0600);
    }
}

// A newer key of the wrong kind falls back alone: a hand edit of it cannot reset the failsafe or
// anything else the file holds. The file is kept as it was before the rewrite.
TEST(SettingsStoreTest, NewerKeyOfTheWrongKindFallsBackAlone) {
    struct Case {
        std::string file;
        std::function<void(VentrixSettings&)> expect;
    };
    // The bad keys here are preset_on_battery, preset_on_ac, fan_health_alerts_enabled and
    // hidden_sensors. Each falls back to its default while its neighbours keep their values, as
    // with 85 for the failsafe temperature. In the third case two keys are bad and theme still
    // survives.
    const Case cases[] = {
        {R"({"failsafe_temp_c":85,"preset_on_battery":5})", [](auto& s) { s.failsafeTempC = 85.0; }},
        {R"({"failsafe_temp_c":85,"fan_health_alerts_enabled":"no","preset_on_ac":"Full Blast"})",
         [](auto& s) {
             s.failsafeTempC = 85.0;
             s.presetOnAc = "Full Blast";
         }},
        {R"({"theme":"light","preset_on_ac":["Quiet"],"preset_on_battery":{}})",
         [](auto& s) { s.theme = "light"; }},
        {R"({"theme":"light","hidden_sensors":"TC0P"})", [](auto& s) { s.theme = "light"; }},
        {R"({"theme":"light","hidden_sensors":["TC0P",3]})", [](auto& s) { s.theme = "light"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder tmp;
        writeText(tmp.file("settings.json"), c.file);
        SettingsStore store(tmp.file("settings.json"));
        store.load();

        VentrixSettings expected;
        c.expect(expected);
        EXPECT_EQ(store.settings(), expected);
        // A backup is needed although nearly everything was read, because the rewrite drops the
        // bad value the user typed.
        EXPECT_EQ(readText(tmp.file("settings.json.bak")), c.file);
        // The file is rewritten with the same values that are in memory, so the next load finds
        // nothing to fall back on.
        EXPECT_EQ(SettingsStore::decode(readText(tmp.file("settings.json"))), expected);
    }
}

// Something other than a file in the settings' place: the defaults come into force, and the
// launch neither ends nor waits.
TEST(SettingsStoreTest, UnreadableFileGivesTheDefaults) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a load that simply
    // opened the path would hang on the second case.
    const std::function<void(const std::string&)> makers[] = {
        [](const std::string& path) { std::filesystem::create_directory(path); },
        [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
    };
    for (const auto& make : makers) {
        TempFolder tmp;
        make(tmp.file("settings.json"));
        SettingsStore store(tmp.file("settings.json"));
        store.load();
        EXPECT_EQ(store.settings(), VentrixSettings{});
        EXPECT_FALSE(exists(tmp.file("settings.json.bak")));
    }
}

// A file that is there but may not be read holds the user's values all the same: it is moved
// aside, whatever backup is already there stays, and the defaults go in its place.
TEST(SettingsStoreTest, FileWeMayNotReadIsMovedAsideNeverWrittenOver) {
    TempFolder tmp;
    const std::string path = tmp.file("settings.json");
    writeText(path, R"({"theme":"light"})");
    ::chmod(path.c_str(), 0);
    writeText(path + ".bak", "an older backup");
    // Permission bits do not stop root from reading, so mode 0 only has an effect when the load
    // runs without root's rights.
    ASSERT_TRUE(runUnprivileged(tmp.path(), [&] {
        SettingsStore store(path);
        store.load();
        return store.settings() == VentrixSettings{};
    }));
    EXPECT_EQ(readText(path), kDefaultsFile);
    EXPECT_EQ(readText(path + ".bak"), "an older backup");
    // The first backup name is taken, so the file goes to the next one. Its mode is still 0
    // because it was moved, not copied; it has to be opened up before its contents can be
    // compared.
    EXPECT_EQ(modeOf(path + ".bak.2"), 0);
    ::chmod((path + ".bak.2").c_str(), 0600);
    EXPECT_EQ(readText(path + ".bak.2"), R"({"theme":"light"})");

    // A loop of links cannot be read by anyone, root included.
    TempFolder looped;
    const std::string loop = looped.file("settings.json");
    // The relative target is resolved in the link's own folder, so the link points at itself and
    // opening it fails for every user.
    ASSERT_EQ(::symlink("settings.json", loop.c_str()), 0);
    SettingsStore(loop).load();
    EXPECT_EQ(readText(loop), kDefaultsFile);
    char target[64] = {};
    // readlink reads the link itself rather than following it, and returns the length of its
    // target: "settings.json" has 13 characters. This shows that the link was moved aside whole.
    EXPECT_EQ(::readlink((loop + ".bak").c_str(), target, sizeof target - 1), 13);
}

// A save cut short leaves its temporary beside the file; the next launch clears the old ones
// and nothing else.
TEST(SettingsStoreTest, LaunchRemovesTemporariesOfAnInterruptedSave) {
    TempFolder tmp;
    const std::string path = tmp.file("settings.json");
    // Age matters because a fresh temporary may belong to a save that is still running.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    // The first two names have six characters after "tmp-" and are old, so they go. "recent" also
    // has six and is spared by its age alone. "toolong1" has eight, "a1B2c" has five, and the
    // remaining two are not temporaries of this file.
    for (const char* name : {"settings.json.tmp-a1B2c3", "settings.json.tmp-Zz9yX8",
                             "settings.json.tmp-recent", "settings.json.tmp-toolong1", "settings.json.backup",
                             "presets.json.tmp-a1B2c3", "settings.json.tmp-a1B2c"}) {
        writeText(tmp.file(name), "kept");
        if (std::string(name) != "settings.json.tmp-recent")
            std::filesystem::last_write_time(tmp.file(name), old);
    }
    // There is no settings.json yet, so this load also writes one, which is why it appears among
    // the names left.
    SettingsStore(path).load();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        left.push_back(entry.path().filename().string());
    // A directory iterator gives entries in no particular order, so they are sorted before being
    // compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"presets.json.tmp-a1B2c3", "settings.json",
                                              "settings.json.backup", "settings.json.tmp-a1B2c",
                                              "settings.json.tmp-recent", "settings.json.tmp-toolong1"}));
}

TEST(SettingsStoreTest, SaveWritesEveryFieldAndDropsUnknownKeys) {
    TempFolder tmp;
    // The load accepts this file and leaves it alone, so the unknown key and the 0644 mode are
    // still there when the save has to remove the one and tighten the other.
    writeText(tmp.file("settings.json"), R"({"retired_option":true})");
    ::chmod(tmp.file("settings.json").c_str(), 0644);
    SettingsStore store(tmp.file("settings.json"));
    store.load();

    // This is a reference into the store, so the assignment below changes what saveSettings
    // writes.
    VentrixSettings& s = store.settings();
    // Every field away from its default, with values that are easy to mangle in text.
    s = {.theme = "light",
         .activePreset = "Quiet \"night\" ☾",
         .useFahrenheit = true,
         .topbarSensor = "TC0P",
         .controlSensor = "TG0D",
         .topbarFan = std::numeric_limits<std::int64_t>::min(),
         .showMenubar = false,
         .topbarShowIcon = false,
         .topbarShowRpm = false,
         .topbarShowTemp = false,
         .topbarMonochrome = true,
         .topbarTwoLine = false,
         .topbarHoverSpin = true,
         .failsafeEnabled = false,
         .failsafeTempC = 0.1 + 0.2,
         .hysteresisC = 1e-9,
         .smoothingAlpha = 1.0 / 3.0,
         .sleepWakeRestore = false,
         .launchAtLogin = true,
         .startMinimized = true,
         .globalHotkeysEnabled = true,
         .thermalAlertsEnabled = false,
         .thermalAlertTempC = 101.25,
         .presetAlertsEnabled = true,
         .fanHealthAlertsEnabled = false,
         .suppressMoveToApplicationsPrompt = true,
         .presetOnBattery = "Quiet \"Lap\"",
         .presetOnAc = "Full Blast",
         .hiddenSensors = {"TC0P", "hwmon/nvme/S4EWNF0M123456A/Composite"}};
    store.saveSettings();

    auto onDisk = nlohmann::json::parse(readText(tmp.file("settings.json")));
    // One key for each of the 29 fields set above. A new setting needs this count raised and a
    // value other than its default in that list, or the test would not notice it being lost.
    EXPECT_EQ(onDisk.size(), 29u);
    EXPECT_FALSE(onDisk.contains("retired_option"));
    EXPECT_EQ(modeOf(tmp.file("settings.json")), 0600);

    SettingsStore reloaded(tmp.file("settings.json"));
    reloaded.load();
    // Doubles must survive the text exactly. 0.1 + 0.2 is 0.30000000000000004, so writing fewer
    // digits would reload it as 0.3 and the comparison would fail.
    EXPECT_EQ(reloaded.settings(), s);
}

// Every entry under a folder with its mode and, for a file, its contents.
std::map<std::string, std::pair<int, std::string>> diskState(const std::string& folder) {
    std::map<std::string, std::pair<int, std::string>> state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        // Anything but a regular file is recorded with empty contents, so only its mode and
        // presence are compared. A temporary left behind by a save would show up as an extra path.
        state[path] = {modeOf(path), entry.is_regular_file() ? readText(path) : ""};
    }
    return state;
}

// A save that fails leaves the disk as it was (a folder found in the file's place keeps its mode)
// and the settings unsaved, saying where and why; the next save that works writes them all.
TEST(SettingsStoreTest, AFailedSaveLeavesTheDiskAsItWasAndTheSettingsUnsavedUntilASaveWorks) {
    struct Case {
        const char* obstacle;
        const char* reason;
        // Puts the obstacle in the way of a save to `path`; what it returns takes it away.
        std::function<std::function<void()>(const std::string& path)> obstruct;
    };
    const Case cases[] = {
        {"a folder in the file's place", "Is a directory",
         [](const std::string& path) {
             std::filesystem::create_directory(path);
             ::chmod(path.c_str(), 0755);
             // A file inside the folder shows whether the failed save disturbed what the folder
             // holds.
             writeText(path + "/kept", "kept");
             return std::function<void()>([path] { std::filesystem::remove_all(path); });
         }},
        {"no room for the new file", "File too large",
         [](const std::string& path) {
             // This text is 17 bytes and fits under the limit of 64, but the full settings do not,
             // so the save fails part way and this older file must survive.
             writeText(path, R"({"theme":"light"})");
             ::chmod(path.c_str(), 0600);
             // Held by a shared pointer because std::function needs a callable it can copy.
             // Resetting the captured pointer drops the last owner and so ends the limit, and that
             // reset is why the lambda is mutable.
             auto full = std::make_shared<FileSizeLimit>(64);
             return std::function<void()>([full]() mutable { full.reset(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.obstacle);
        TempFolder tmp;
        const std::string path = tmp.file("settings.json");
        SettingsStore store(path);
        std::function<void()> clear = c.obstruct(path);
        // Taken after the obstacle is in place and before the first save, so the folder's 0755
        // mode or the old file's text is part of what must not change.
        const auto before = diskState(tmp.path());

        store.settings().theme = "nordic";
        EXPECT_FALSE(store.saveSettings());
        // A second attempt must fail in the same way: the first must not have removed the
        // obstacle, marked the settings as saved or left anything on disk.
        EXPECT_FALSE(store.saveSettings());
        EXPECT_EQ(diskState(tmp.path()), before);
        EXPECT_TRUE(store.file().unsaved());
        EXPECT_EQ(store.file().failure(), "Cannot save settings in " + tmp.path() + ": " + c.reason);

        // The obstacle goes but the settings are not touched again, so the save that follows has
        // to write the change held since the failures.
        clear();
        EXPECT_TRUE(store.saveSettings());
        EXPECT_FALSE(store.file().unsaved());
        EXPECT_EQ(store.file().failure(), std::nullopt);
        // Reading the file back shows that the whole of the settings arrived, not just the theme
        // that was changed.
        EXPECT_EQ(SettingsStore::decode(readText(path)), store.settings());
    }
}

} // namespace
