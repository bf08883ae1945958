/*
 * Checks how fan presets pass between memory and a JSON file, and that a file the store cannot use
 * is never lost. A test usually writes a file or fills customPresets(), calls load or
 * saveCustomPresets, then looks at the store, the bytes on disk and the .bak file beside it.
 * Changes made through customPresets() stay in memory until a save. A second store on the same
 * path shows what really reached the disk. Text that does not decode is backed up during load,
 * while a file that may not be read is moved aside by the next save.
 */
#include "settings/PresetStore.h"
#include "FileSizeLimit.h"
#include "TempFolder.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// The members not named here stay at their defaults, so comparing with such a rule also checks
// that nothing else was read. The number is not checked: -1 passes through.
FanRule constant(std::int64_t rpm) {
    return {.mode = "Constant", .rpm = rpm};
}

// A single-sensor curve: sensorKeys stays unset, which is not equal to a list of one.
FanRule curve(const std::string& key, double minTemp, double maxTemp) {
    return {.mode = "Sensor", .sensorKey = key, .minTemp = minTemp, .maxTemp = maxTemp};
}

// A first start must not leave an empty file or a backup behind.
TEST(PresetStoreTest, MissingFileMeansNoPresetsAndNothingWritten) {
    TempFolder tmp;
    PresetStore store(tmp.file("presets.json"));
    store.load();

    EXPECT_TRUE(store.customPresets().empty());
    EXPECT_FALSE(exists(tmp.file("presets.json")));
    EXPECT_FALSE(exists(tmp.file("presets.json.bak")));
}

TEST(PresetStoreTest, SaveWritesTheFileFormat) {
    struct Case {
        CustomPresets presets;
        std::string file;
    };
    // The second case gives fans as 2, 10, 0 and expects 0, 10, 2, because "1" sorts before "2".
    // It also expects Loud before Quiet, and the whole number 80 written as 80.0.
    const Case cases[] = {
        {{}, "{}\n"},
        // Fan keys sort as strings; absent optionals are left out, never null.
        {{{"Quiet", {{"2", constant(1800)}, {"10", curve("TC0P", 55.5, 80)}, {"0", FanRule{}}}},
          {"Loud", {{"0", constant(6000)}}}},
         R"({
  "Loud": {
    "0": {
      "mode": "Constant",
      "rpm": 6000
    }
  },
  "Quiet": {
    "0": {
      "mode": "Auto"
    },
    "10": {
      "max_temp": 80.0,
      "min_temp": 55.5,
      "mode": "Sensor",
      "sensor_key": "TC0P"
    },
    "2": {
      "mode": "Constant",
      "rpm": 1800
    }
  }
}
)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempFolder tmp;
        PresetStore store(tmp.file("presets.json"));
        // customPresets() gives access to the store's own map, so this assignment is what the save
        // below writes.
        store.customPresets() = c.presets;
        store.saveCustomPresets();

        EXPECT_EQ(readText(tmp.file("presets.json")), c.file);
        EXPECT_EQ(modeOf(tmp.file("presets.json")), 0600);
    }
}

TEST(PresetStoreTest, SavedPresetsLoadBackUnchanged) {
    TempFolder tmp;
    PresetStore store(tmp.file("presets.json"));
    // Rules as files may hold them: leftovers the mode ignores, a lone optional, an inverted
    // curve, a fan key that names no fan, and a custom preset under a built-in name.
    store.customPresets() = {
        {"Full Blast", {{"0", constant(-1)}, {"1", constant(std::numeric_limits<std::int64_t>::max())}}},
        {" Nacht ☾ ", {{"0", {.mode = "Auto", .rpm = 2000, .maxTemp = 70}}, {"fan", {.mode = "Sensor"}}}},
        {"Inverted", {{"3", curve("", 90, 40.25)}, {"4", {.mode = "Sensor", .minTemp = 1.0 / 3.0}}}},
        {"Empty", {}},
        {"Two sensors",
         {{"0",
           {.mode = "Sensor", .sensorKey = "TC0P", .sensorKeys = {{"TC0P", "TG0P"}}, .combine = "average"}},
          {"1", {.mode = "Sensor", .sensorKey = "TH0P", .sensorKeys = {{"TH0P"}}}}}},
    };
    // Two values test precision. The largest 64-bit integer would change if it passed through a
    // double, and 1.0 / 3.0 compares equal after loading only if enough digits were written.
    store.saveCustomPresets();

    PresetStore reloaded(tmp.file("presets.json"));
    reloaded.load();
    EXPECT_EQ(reloaded.customPresets(), store.customPresets());
}

TEST(PresetStoreTest, LoadTakesNullAndUnknownMembersAsAbsent) {
    // P has a Constant rule whose rpm is null, which loads as a rule without a speed. In Q, 3000.0
    // and 3e3 are written as fractions or exponents but are whole, so both become 3000; 1200.5 is
    // refused in a later test.
    const std::string file =
        R"({"P":{"0":{"mode":"Constant","rpm":null,"sensor_key":null,"min_temp":60,"extra":[true]}},)"
        R"("Q":{"0":{"mode":"Constant","rpm":3000.0},"1":{"mode":"Constant","rpm":3e3}}})";
    TempFolder tmp;
    writeText(tmp.file("presets.json"), file);
    PresetStore store(tmp.file("presets.json"));
    store.load();

    CustomPresets expected{{"P", {{"0", {.mode = "Constant", .minTemp = 60.0}}}},
                           {"Q", {{"0", constant(3000)}, {"1", constant(3000)}}}};
    EXPECT_EQ(store.customPresets(), expected);
    // A file that loads is not rewritten in the store's own format, so the unknown "extra" member
    // is still there until a save.
    EXPECT_EQ(readText(tmp.file("presets.json")), file);
    EXPECT_FALSE(exists(tmp.file("presets.json.bak")));
}

TEST(PresetStoreTest, UnreadableFileLeavesNoPresets) {
    TempFolder tmp;
    // A folder under the file's name makes reading fail even for root, whom permission bits would
    // not stop.
    std::filesystem::create_directory(tmp.file("presets.json"));
    PresetStore store(tmp.file("presets.json"));
    store.load();
    EXPECT_TRUE(store.customPresets().empty());
}

// Presets we may not read are moved aside by the save that would replace them, never lost.
TEST(PresetStoreTest, FileWeMayNotReadIsMovedAsideByTheNextSave) {
    TempFolder tmp;
    const std::string path = tmp.file("presets.json");
    writeText(path, R"({"Mine":{"0":{"mode":"Auto"}}})");
    ::chmod(path.c_str(), 0);
    // Root may read a file of mode 0, so the store has to run without root's rights for the load
    // to fail.
    ASSERT_TRUE(runUnprivileged(tmp.path(), [&] {
        PresetStore store(path);
        store.load();
        // Loading alone moves nothing.
        if (!store.customPresets().empty() || exists(path + ".bak"))
            return false;
        // The store is empty after the failed load, so this save would replace Mine with New alone
        // if the old file were not moved first.
        store.customPresets()["New"] = {{"0", constant(2500)}};
        store.saveCustomPresets();
        return true;
    }));
    PresetStore reloaded(path);
    reloaded.load();
    EXPECT_EQ(reloaded.customPresets(), (CustomPresets{{"New", {{"0", constant(2500)}}}}));
    // Mode 0 on the backup shows it is the old file itself under a new name. Its text could not
    // have been copied by a process that may not read it, and this test needs the chmod below
    // before reading it.
    EXPECT_EQ(modeOf(path + ".bak"), 0);
    ::chmod((path + ".bak").c_str(), 0600);
    EXPECT_EQ(readText(path + ".bak"), R"({"Mine":{"0":{"mode":"Auto"}}})");
}

// A curve on several sensors keeps its first as "sensor_key", so the rule still reads as a
// single-sensor curve elsewhere; a file naming another "sensor_key" is read by its list.
TEST(PresetStoreTest, ACurveOnSeveralSensorsIsWrittenAndReadWithItsFirstAsTheSensor) {
    TempFolder tmp;
    writeText(tmp.file("presets.json"),
              R"({"Old":{"0":{"mode":"Sensor","sensor_key":"TC0P","min_temp":50,"max_temp":75}},)"
              R"("Hand edited":{"0":{"mode":"Sensor","sensor_key":"TX","sensor_keys":["TG0P","TC0P"]}}})");
    PresetStore store(tmp.file("presets.json"));
    store.load();
    // A rule with just "sensor_key" loads without a list; it is not turned into a list of one.
    EXPECT_EQ(store.customPresets().at("Old").at("0"), curve("TC0P", 50, 75));
    // "TX" is not in the list at all, and the first listed sensor, TG0P, takes its place.
    EXPECT_EQ(store.customPresets().at("Hand edited").at("0"),
              (FanRule{.mode = "Sensor", .sensorKey = "TG0P", .sensorKeys = {{"TG0P", "TC0P"}}}));

    // This replaces the whole map, so Old and Hand edited are gone from the file after the save.
    store.customPresets() = {{"Both",
                              {{"0", FanRule{.mode = "Sensor",
                                             .sensorKey = "TC0P",
                                             .minTemp = 40.0,
                                             .maxTemp = 70.0,
                                             .sensorKeys = {{"TC0P", "TG0P"}},
                                             .combine = "max"}}}}};
    store.saveCustomPresets();
    EXPECT_EQ(readText(tmp.file("presets.json")), R"({
  "Both": {
    "0": {
      "combine": "max",
      "max_temp": 70.0,
      "min_temp": 40.0,
      "mode": "Sensor",
      "sensor_key": "TC0P",
      "sensor_keys": [
        "TC0P",
        "TG0P"
      ]
    }
  }
}
)");
}

TEST(PresetStoreTest, UndecodableFileIsBackedUpSoTheNextSaveLosesNothing) {
    // One bad rule rejects the whole file: in the first text Good is valid, but Bad has no mode,
    // and neither is loaded. Modes are matched by exact case, and an empty sensor list is an
    // error, not the same as an absent one.
    const std::string files[] = {
        R"({"Good":{"0":{"mode":"Auto"}},"Bad":{"0":{"rpm":1200}}})",
        R"({"P":{"0":{"mode":null}}})",
        R"({"P":{"0":{"mode":"constant","rpm":1200}}})",
        R"({"P":{"0":{"mode":"Manual"}}})",
        R"({"P":{"0":{"mode":""}}})",
        R"({"P":{"0":{"mode":"Constant","rpm":"1200"}}})",
        R"({"P":{"0":{"mode":"Constant","rpm":1200.5}}})",
        R"({"P":{"0":{"mode":"Sensor","min_temp":"60"}}})",
        R"({"P":{"0":{"mode":"Sensor","sensor_key":7}}})",
        R"({"P":{"0":{"mode":"Sensor","sensor_keys":[]}}})",
        R"({"P":{"0":{"mode":"Sensor","sensor_keys":"TC0P"}}})",
        R"({"P":{"0":{"mode":"Sensor","sensor_keys":["TC0P",7]}}})",
        R"({"P":{"0":{"mode":"Sensor","sensor_keys":["TC0P"],"combine":"min"}}})",
        R"({"P":{"0":{"mode":"Sensor","combine":true}}})",
        R"({"P":{"0":"Auto"}})",
        R"({"P":[]})",
        R"([])",
        "not json",
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        TempFolder tmp;
        writeText(tmp.file("presets.json"), file);
        // With a backup already there, the test shows that the newer undecodable text replaces it.
        writeText(tmp.file("presets.json.bak"), "an older backup");
        PresetStore store(tmp.file("presets.json"));
        store.load();

        EXPECT_TRUE(store.customPresets().empty());
        // Loading copies the file and leaves the original in place, so both hold the same text
        // until a save.
        EXPECT_EQ(readText(tmp.file("presets.json")), file);
        EXPECT_EQ(readText(tmp.file("presets.json.bak")), file);
        EXPECT_EQ(modeOf(tmp.file("presets.json.bak")), 0600);

        store.customPresets()["New"] = {{"0", constant(2500)}};
        store.saveCustomPresets();
        PresetStore reloaded(tmp.file("presets.json"));
        reloaded.load();
        EXPECT_EQ(reloaded.customPresets(), store.customPresets());
        // By now presets.json holds New alone, so the backup is the one place where the old text
        // survives.
        EXPECT_EQ(readText(tmp.file("presets.json.bak")), file);
    }
}

// An import says which rule it could not take when the mode is the fault.
TEST(PresetStoreTest, DecodeNamesARuleOfUnknownMode) {
    // The message names the preset and the fan key: in Low, fan 0 is valid and fan 1 is at fault.
    // For a wrong type or broken JSON, decoding still fails but the message stays empty.
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {R"({"Low":{"0":{"mode":"Auto"},"1":{"mode":"constant","rpm":1200}}})",
         R"(Preset "Low", fan 1: the mode "constant" is none of "Auto", "Constant" and "Sensor".)"},
        {R"({"P":{"0":{"mode":"Constant","rpm":"1200"}}})", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        EXPECT_FALSE(PresetStore::decode(c.text, &problem));
        EXPECT_EQ(problem, c.problem);
    }
}

// A new preset that finds no room leaves the old file whole and stays unsaved, said with the folder
// and the reason, until a save gets through.
TEST(PresetStoreTest, APresetThatFindsNoRoomLeavesTheOldFileAndStaysUnsaved) {
    TempFolder tmp;
    // Written on one line, unlike the indented form the store saves, so equal bytes afterwards
    // prove the file was not rewritten.
    const std::string old = R"({"Old": {"0": {"mode": "Auto"}}})";
    writeText(tmp.file("presets.json"), old);
    PresetStore store(tmp.file("presets.json"));
    store.load();
    store.customPresets()["Quiet"] = {{"0", constant(1800)}};
    {
        // The limit is the old file's own size, 32 bytes. The new text holds both Old and Quiet,
        // so it cannot fit. The inner braces end the limit before the second save.
        FileSizeLimit full(old.size());
        EXPECT_FALSE(store.saveCustomPresets());
    }
    EXPECT_EQ(readText(tmp.file("presets.json")), old);
    EXPECT_EQ(store.file().failure(), "Cannot save presets in " + tmp.path() + ": File too large");

    // The same store saves again without loading, so Quiet must have been kept in memory through
    // the failure.
    EXPECT_TRUE(store.saveCustomPresets());
    EXPECT_FALSE(store.file().unsaved());
    EXPECT_EQ(PresetStore::decode(readText(tmp.file("presets.json"))), store.customPresets());
}

} // namespace
