// Preset files through the desktop's choosers: what is exported reads back as the presets file,
// and a file that is not one changes nothing.
#include "BridgeHarness.h"
#include "PresetFileTransfer.h"

#include <filesystem>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// One fan and one sensor are enough here, since these tests look at presets and not at control.
// chosenFile decides what the chooser answers, so a test sets it before the drain() that follows
// the call.
class PresetFiles : public ::testing::Test {
  protected:
    PresetFiles() {
        h.engine.reports = {makeReport({makeFan(0, 1200, 6000, 1200)}, {makeSensor("TC_AVG", 50.0)})};
    }

    BridgeHarness h;
    // Built from parts of h, so it must be declared after it: members are constructed in order and
    // destroyed in reverse.
    PresetFileTransfer files{h.bridge, h.commands, h.mainThread, &h.desktop, h.folder};
};

// Built-in names stay built-in; a NUL or an endless name is no name for a menu either.
TEST_F(PresetFiles, ImportRefusesNamesNoPresetMayHave) {
    // 200 characters in 400 bytes. The import at the end accepts this name while one more
    // character is refused, so the limit counts characters, not bytes.
    std::string longest;
    for (int i = 0; i < 200; ++i)
        longest += "\u00e9"; // two bytes, one character
    // The explicit length of 10 keeps the NUL and what follows it (4 + 1 + 5); without it the
    // string would end at "Desk".
    const std::string refused[] = {
        "Automatic", "Full Blast", "CPU Cooling (Sensor)", std::string("Desk\0Quiet", 10), longest + "x", ""};
    const std::string importFile = h.tmp.file("import.json");
    h.desktop.chosenFile = importFile;
    for (const std::string& name : refused) {
        // Cutting at 40 bytes leaves 20 whole two-byte characters of the long name in the trace.
        SCOPED_TRACE(name.substr(0, 40));
        const size_t warnings = h.desktop.warnings.size();
        // The refused name shares its file with an acceptable one, so the empty presets below show
        // that one bad name rejects the whole file.
        writeText(importFile, JsonValue{{"Fine", JsonValue::object()}, {name, JsonValue::object()}}.dump());
        files.importWithPanel();
        h.mainThread.drain();
        h.settle();
        EXPECT_EQ(h.desktop.warnings.size(), warnings + 1);
        EXPECT_TRUE(h.bridge.customPresets().empty());
    }
    // The same steps with the longest name alone, so the refusals above are not down to the file's
    // form.
    writeText(importFile, JsonValue{{longest, JsonValue::object()}}.dump());
    files.importWithPanel();
    h.mainThread.drain();
    h.settle();
    EXPECT_EQ(h.bridge.customPresets().count(longest), 1u);
}

TEST_F(PresetFiles, ImportMergesAndExportWritesTheFileFormat) {
    // B exists with a rule for fan 0 and C with none, giving the import one name to replace and
    // one to leave alone.
    h.onQueue([](SMCEngineBridge& b) {
        b.customPresets() = {{"B", {{"0", FanRule{.mode = "Auto"}}}}, {"C", {}}};
    });
    const std::string importFile = h.tmp.file("import.json");
    writeText(importFile,
              R"({"A": {"0": {"mode": "Constant", "rpm": 2000}}, "B": {"1": {"mode": "Sensor"}}})");
    h.desktop.chosenFile = importFile;
    files.importWithPanel();
    h.mainThread.drain();
    h.settle();
    // Merging goes by preset name, not by fan: the imported B replaces the old one whole, so its
    // rule for fan 0 is gone. A is added and C stays.
    EXPECT_EQ(h.bridge.customPresets(),
              (CustomPresets{{"A", {{"0", FanRule{.mode = "Constant", .rpm = 2000}}}},
                             {"B", {{"1", FanRule{.mode = "Sensor"}}}},
                             {"C", {}}}));

    const std::string exportFile = h.tmp.file("export.json");
    h.desktop.chosenFile = exportFile;
    files.exportWithPanel();
    h.mainThread.drain();
    // Compared as text, so the export must match the saved presets file to the byte and not merely
    // parse alike.
    EXPECT_EQ(readText(exportFile), readText(h.folder.presetsFilePath()));

    // An array at the top, an rpm given as a string, and JSON that breaks off.
    for (const char* bad : {"[]", R"({"A": {"0": {"mode": "Constant", "rpm": "2000"}}})", "{"}) {
        SCOPED_TRACE(bad);
        writeText(importFile, bad);
        // The export above left the choice at export.json, so it is set back here.
        h.desktop.chosenFile = importFile;
        files.importWithPanel();
        h.mainThread.drain();
        h.settle();
    }
    // A folder chosen in place of a file is no preset file either.
    h.desktop.chosenFile = h.tmp.path();
    files.importWithPanel();
    h.mainThread.drain();
    h.settle();
    // Three bad files and one folder make four warnings, and the three merged presets are still
    // there.
    EXPECT_EQ(h.desktop.warnings, std::vector<std::string>(4, "Invalid Preset File"));
    EXPECT_EQ(h.bridge.customPresets().size(), 3u);

    h.desktop.chosenFile.reset(); // cancelled
    files.importWithPanel();
    h.mainThread.drain();
    // Cancelling is no error, so the count stays at four.
    EXPECT_EQ(h.desktop.warnings.size(), 4u);
}

TEST_F(PresetFiles, EachSaysWhatItWroteOrReadAndAFailedWriteWarns) {
    h.onQueue([](SMCEngineBridge& b) {
        b.customPresets() = {{"B", {{"0", FanRule{.mode = "Auto"}}}}, {"C", {}}};
        b.pollNowSync(); // published as after any change
    });
    h.settle();
    const std::string exportFile = h.tmp.file("out.json");
    h.desktop.chosenFile = exportFile;
    files.exportWithPanel();
    h.mainThread.drain();
    // The parent folder does not exist, so this write fails and accounts for the single warning at
    // the end.
    h.desktop.chosenFile = h.tmp.file("no such folder/out.json");
    files.exportWithPanel();
    h.mainThread.drain();

    const std::string importFile = h.tmp.file("in.json");
    // B is already saved, while A and D are new: three read, one replaced.
    writeText(importFile, R"({"A": {}, "B": {}, "D": {}})");
    h.desktop.chosenFile = importFile;
    files.importWithPanel();
    h.mainThread.drain();
    // One new name, which takes the singular wording and drops the clause about replaced presets.
    writeText(importFile, R"({"Only": {}})");
    files.importWithPanel();
    h.mainThread.drain();
    h.settle();

    EXPECT_EQ(h.desktop.informations,
              (std::vector<std::string>{"Presets Exported | Wrote 2 custom presets to " + exportFile + ".",
                                        "Presets Imported | Read 3 custom presets from " + importFile +
                                            "; 1 replaced the saved one of the same name.",
                                        "Presets Imported | Read 1 custom preset from " + importFile + "."}));
    EXPECT_EQ(h.desktop.warnings, std::vector<std::string>{"Presets Not Exported"});
}

TEST_F(PresetFiles, ChoosersOpenInTheFolderLastUsedElseInTheDocumentsFolder) {
    // GLib returns null when no documents folder is configured, and a configured one may not
    // exist; the home folder is expected in both cases.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    const std::string first =
        documents && std::filesystem::is_directory(documents) ? documents : g_get_home_dir();
    const std::string elsewhere = h.tmp.file("elsewhere");
    std::filesystem::create_directories(elsewhere);

    h.desktop.chosenFile.reset();
    files.importWithPanel(); // cancelled: nothing to remember
    h.mainThread.drain();
    h.desktop.chosenFile = elsewhere + "/presets.json";
    files.exportWithPanel();
    h.mainThread.drain();
    // Another run reads the same state file.
    PresetFileTransfer nextRun{h.bridge, h.commands, h.mainThread, &h.desktop, h.folder};
    h.desktop.chosenFile.reset();
    nextRun.importWithPanel();
    h.mainThread.drain();
    // The remembered folder is now gone, so the next chooser has to fall back to the first one.
    std::filesystem::remove_all(elsewhere);
    nextRun.exportWithPanel();
    h.mainThread.drain();

    // In order: the cancelled import, the export that picks elsewhere, the next run's import
    // there, and its export after the removal.
    EXPECT_EQ(h.desktop.fileDialogFolders, (std::vector<std::string>{first, first, elsewhere, first}));
}

// A curve on several sensors goes out to the file and comes back in whole.
TEST_F(PresetFiles, ACurveOnSeveralSensorsIsExportedAndImportedWhole) {
    const Preset mixed{{"0", FanRule{.mode = "Sensor",
                                     .sensorKey = "TC0P",
                                     .minTemp = 45.0,
                                     .maxTemp = 75.0,
                                     .sensorKeys = {{"TC0P", "TG0P"}},
                                     .combine = "average"}}};
    h.onQueue([&](SMCEngineBridge& b) {
        b.customPresets() = {{"Mixed", mixed}};
        b.saveCustomPresets();
    });
    const std::string file = h.tmp.file("mixed.json");
    h.desktop.chosenFile = file;
    files.exportWithPanel();
    h.mainThread.drain();
    // Emptied in memory and saved that way, so the curve can come back from nowhere but the
    // exported file.
    h.onQueue([](SMCEngineBridge& b) {
        b.customPresets().clear();
        b.saveCustomPresets();
    });

    files.importWithPanel();
    h.mainThread.drain();
    h.settle();
    EXPECT_EQ(h.bridge.customPresets(), (CustomPresets{{"Mixed", mixed}}));
    EXPECT_NE(readText(file).find("\"sensor_keys\""), std::string::npos);
}

// Worked out from 0666: mask 022 leaves 0644, 077 leaves 0600 and 002 leaves 0664.
TEST_F(PresetFiles, ExportedFileTakesTheModeTheUmaskLeaves) {
    for (const mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        const std::string exportFile = h.tmp.file("export-" + std::to_string(mask) + ".json");
        h.desktop.chosenFile = exportFile;
        // The umask belongs to the whole process, so it is changed just around the export and
        // restored before the check.
        const mode_t previous = ::umask(mask);
        files.exportWithPanel();
        h.mainThread.drain();
        ::umask(previous);
        EXPECT_EQ(modeOf(exportFile), static_cast<int>(0666 & ~mask));
    }
}

} // namespace
