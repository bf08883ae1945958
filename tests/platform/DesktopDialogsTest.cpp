/*
 * Opens real GTK alerts and file choosers, answers them as a user would, and checks what they
 * show, what they return and which files result. Each test queues its answers on a DialogDriver
 * before the call that opens the dialog, because that call blocks; the driver's timer then runs
 * from the dialog's own main loop and passes the window to the queued lambda. The queue must
 * follow the order in which dialogs open, since only the title at its front is looked for. Where
 * an answer uses the turn number, its checks belong to turn 0.
 */
#include "DialogDriver.h"
#include "services/EngineInstaller.h"
#include "GtkConfirmationAlert.h"
#include "NativePresetFileDialogs.h"
#include "PresetFileTransfer.h"
#include "SimulatedMacBridge.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Lets the window draw itself, then keeps a picture of it for people to look at.
void saveScreenshot(GtkWindow* window, const std::string& name) {
    // This runs inside the driver's timeout callback. GLib does not dispatch a source again while
    // it is being dispatched, so turning the loop here cannot re-enter the answer.
    while (gtk_events_pending())
        gtk_main_iteration();
    // Waits until the X server has handled the drawing requests; without it the picture could be
    // taken before they reach the window.
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                                    gdk_window_get_height(surface));
    // A failed ASSERT returns from this helper alone, which is why it returns void; the calling
    // answer carries on and still closes its dialog.
    ASSERT_NE(picture, nullptr);
    fs::create_directories(SCREENSHOT_DIR);
    gdk_pixbuf_save(picture, (std::string(SCREENSHOT_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
}

TEST(DesktopDialogs, TheInstallerAlertOffersAuthorizeFirstAndReadOnlyMode) {
    const struct {
        const char* button; // none: the window is closed
        // What confirm must return; closing the window has to count as declining.
        bool authorized;
    } cases[] = {{"Authorize", true}, {"Read-Only Mode", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "closed");
        DialogDriver driver;
        driver.expect("Ventrix", [&](GtkWindow* alert, int turn) {
            // The driver calls again on every tick until the alert is gone, so this keeps the
            // checks and the click from being repeated.
            if (turn > 0)
                return;
            EXPECT_EQ(stringProperty(alert, "text"), "Ventrix Hardware Permission Required");
            EXPECT_EQ(stringProperty(alert, "secondary-text"),
                      "Ventrix needs one-time administrator permission to install its native SMC helper in " +
                          EngineRunner::defaultInstalledSMCDir() + ". You will not be asked again.");
            GtkMessageType type = GTK_MESSAGE_OTHER;
            g_object_get(alert, "message-type", &type, nullptr);
            EXPECT_EQ(type, GTK_MESSAGE_INFO);
            GtkWidget* preferred = gtk_window_get_default_widget(alert);
            // The null check matters: findButton gives null for a missing button, and two nulls
            // would compare equal.
            EXPECT_TRUE(preferred != nullptr &&
                        GTK_WIDGET(findButton(GTK_WIDGET(alert), "Authorize")) == preferred);
            // Saves the picture in one of the three cases, as they all show the same alert.
            if (c.authorized)
                saveScreenshot(alert, "installer-alert.png");
            if (c.button != nullptr) {
                GtkButton* button = findButton(GTK_WIDGET(alert), c.button);
                ASSERT_NE(button, nullptr);
                gtk_button_clicked(button);
            } else {
                // Asks the window to close as its title bar button would, so the alert's own
                // handling of a close request is what gets tested.
                gtk_window_close(alert);
            }
        });

        GtkConfirmationAlert alert;
        EXPECT_EQ(alert.confirm(EngineInstaller::alertMessage,
                                EngineInstaller::alertInformativeText(EngineRunner::defaultInstalledSMCDir()),
                                EngineInstaller::authorizeButton, EngineInstaller::readOnlyButton),
                  c.authorized);
        // Without this, a confirm that returned false and never showed an alert would pass both
        // declining cases.
        EXPECT_TRUE(driver.allAnswered());
    }
}

std::vector<std::string> filterNames(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* filter = filters; filter != nullptr; filter = filter->next)
        names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(filter->data)));
    // The caller owns the list but not the filters, so only the nodes are freed.
    g_slist_free(filters);
    return names;
}

// The chooser and its buttons lie within the work area of the screen it opens on.
void expectWithinTheScreen(GtkWindow* window) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    // The limit is a tenth tighter than the work area: on 1280x800 the window may be at most 1152
    // wide and 720 high.
    EXPECT_LE(width, area.width * 0.9)
        << width << "x" << height << " on " << area.width << "x" << area.height;
    EXPECT_LE(height, area.height * 0.9)
        << width << "x" << height << " on " << area.width << "x" << area.height;
}

// The folder the chooser shows, once it has looked it up (it does so in the background).
std::string currentFolder(GtkFileChooser* chooser) {
    // The turns are bounded and do not block, so a chooser that never reports a folder ends in a
    // failed comparison and not in a hang.
    for (int turn = 0; turn < 1000; ++turn) {
        GFile* shown = gtk_file_chooser_get_current_folder_file(chooser);
        if (shown) {
            g_object_unref(shown);
            break;
        }
        gtk_main_iteration_do(FALSE);
    }
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string path = folder ? folder : "";
    g_free(folder);
    return path;
}

// Where a chooser opens before any was used: never the working folder, but the documents folder,
// or home where there is none.
std::string firstFolder() {
    // GLib owns this string, so it is not freed. It may be null, or name a folder that does not
    // exist; both fall back to home.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return documents && fs::is_directory(documents) ? documents : g_get_home_dir();
}

// The alert that says what was done: its text, and then its OK clicked.
DialogDriver::Answer expectInformation(const std::string& text, const std::string& secondary,
                                       const char* shot) {
    // Captures by value because the answer runs after this function has returned. For shot only
    // the pointer is copied, so the caller must pass a string that lives on, such as a literal.
    return [=](GtkWindow* alert, int turn) {
        if (turn > 0)
            return;
        EXPECT_EQ(stringProperty(alert, "text"), text);
        EXPECT_EQ(stringProperty(alert, "secondary-text"), secondary);
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(alert, "message-type", &type, nullptr);
        EXPECT_EQ(type, GTK_MESSAGE_INFO);
        saveScreenshot(alert, shot);
        GtkButton* ok = findButton(GTK_WIDGET(alert), "OK");
        ASSERT_NE(ok, nullptr);
        gtk_button_clicked(ok);
    };
}

TEST(DesktopDialogs, ExportSavesThePresetsWhereTheUserChose) {
    NativePresetFileDialogs dialogs;
    SimulatedMacBridge mac;
    PresetFileTransfer files(*mac.bridge, *mac.commands, mac.mainThread, &dialogs, mac.folder);
    mac.poll();
    // This one preset is what "Wrote 1 custom preset" and the search for "Quiet" below count on.
    mac.commands->saveCurrentAsPreset("Quiet");
    mac.waitForQueue();

    DialogDriver driver;
    driver.expect("Export Ventrix Custom Presets", [&](GtkWindow* window, int turn) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
        // Turn 0 checks the chooser and picks the folder; Save is clicked from turn 1 on, and
        // again until the window has gone.
        if (turn > 0) {
            gtk_button_clicked(findButton(GTK_WIDGET(window), "_Save"));
            return;
        }
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_STREQ(name, "Ventrix-Presets.json");
        g_free(name);
        EXPECT_EQ(filterNames(chooser), std::vector<std::string>{"JSON"});
        // Never the working folder: the documents folder, or home where there is none.
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        EXPECT_EQ(currentFolder(chooser),
                  documents && fs::is_directory(documents) ? documents : g_get_home_dir());
        expectWithinTheScreen(GTK_WINDOW(window));
        saveScreenshot(GTK_WINDOW(window), "export-chooser.png");
        // Must come after the check of the opening folder, which would otherwise see this one. It
        // also keeps the export out of the user's own documents.
        gtk_file_chooser_set_current_folder(chooser, mac.tmp.path().c_str());
    });
    driver.expect("Ventrix",
                  expectInformation("Presets Exported",
                                    "Wrote 1 custom preset to " + mac.tmp.file("Ventrix-Presets.json") + ".",
                                    "presets-exported.png"));
    // Both answers have to be queued by now: while a modal dialog blocks the test, nothing could
    // add a missing one.
    files.exportWithPanel();
    mac.mainThread.drain();

    EXPECT_TRUE(driver.allAnswered());

    // The next chooser, in this run or the next, opens where the last one left off.
    PresetFileTransfer later(*mac.bridge, *mac.commands, mac.mainThread, &dialogs, mac.folder);
    // The transfer is a new object, so the remembered folder cannot come from a member of the
    // first one. The finished alert's step may still head the queue; the driver drops it once its
    // window is gone.
    driver.expect("Import Ventrix Custom Presets", [&](GtkWindow* window, int turn) {
        if (turn == 0) {
            EXPECT_EQ(currentFolder(GTK_FILE_CHOOSER(window)), mac.tmp.path());
        }
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    });
    later.importWithPanel();
    mac.mainThread.drain();
    EXPECT_TRUE(driver.allAnswered());
    const std::string exported = readText(mac.tmp.file("Ventrix-Presets.json"));
    EXPECT_NE(exported.find("\"Quiet\""), std::string::npos);
    // The export must match the application's own presets file byte for byte.
    EXPECT_EQ(exported, readText(mac.folder.presetsFilePath()));
}

TEST(DesktopDialogs, ImportTakesAChosenPresetFileAndWarnsOfAnUnreadableOne) {
    const struct {
        const char* description;
        const char* contents;
        // Decides which alert is expected after the chooser and whether "Night" ends up among the
        // settings.
        bool warned;
    } cases[] = {
        {"presets", R"({"Night": {"0": {"mode": "Auto"}}})", false},
        {"a JSON array", R"([{"mode": "Auto"}])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        NativePresetFileDialogs dialogs;
        SimulatedMacBridge mac;
        PresetFileTransfer files(*mac.bridge, *mac.commands, mac.mainThread, &dialogs, mac.folder);
        const std::string file = mac.tmp.file("chosen.json");
        writeText(file, c.contents);

        DialogDriver driver;
        driver.expect("Import Ventrix Custom Presets", [&](GtkWindow* window, int turn) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
            if (turn > 0) {
                gtk_button_clicked(findButton(GTK_WIDGET(window), "_Open"));
                return;
            }
            EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
            EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
            EXPECT_EQ(filterNames(chooser), std::vector<std::string>{"JSON"});
            expectWithinTheScreen(GTK_WINDOW(window));
            // Each case has a new SimulatedMacBridge and folder, so no place left by an earlier
            // chooser may show here.
            EXPECT_EQ(currentFolder(chooser), firstFolder());
            // Comes last because choosing a file also moves the chooser to that file's folder.
            gtk_file_chooser_set_filename(chooser, file.c_str());
        });
        if (!c.warned)
            driver.expect("Ventrix",
                          expectInformation("Presets Imported", "Read 1 custom preset from " + file + ".",
                                            "presets-imported.png"));
        if (c.warned)
            driver.expect("Ventrix", [&](GtkWindow* alert, int turn) {
                if (turn > 0)
                    return;
                // Both possible alerts are titled "Ventrix", so the text, not the title, tells a
                // warning from a success.
                EXPECT_EQ(stringProperty(alert, "text"), "Invalid Preset File");
                EXPECT_EQ(stringProperty(alert, "secondary-text"),
                          "The selected JSON file could not be read as Ventrix presets.");
                GtkMessageType type = GTK_MESSAGE_OTHER;
                g_object_get(alert, "message-type", &type, nullptr);
                EXPECT_EQ(type, GTK_MESSAGE_WARNING);
                saveScreenshot(alert, "invalid-preset-file.png");
                GtkButton* ok = findButton(GTK_WIDGET(alert), "OK");
                ASSERT_NE(ok, nullptr);
                gtk_button_clicked(ok);
            });
        files.importWithPanel();
        mac.mainThread.drain();
        // The settings are read below only after this wait, as an import may still be at work once
        // its dialogs have closed.
        mac.waitForQueue();

        EXPECT_TRUE(driver.allAnswered());
        EXPECT_EQ(mac.bridge->publishedSettings()->customPresets.count("Night"), c.warned ? 0u : 1u);
    }
}

TEST(DesktopDialogs, ACancelledChooserGivesNoFile) {
    NativePresetFileDialogs dialogs;
    DialogDriver driver;
    // Queued in the order of the two calls below; the other way round, the first chooser would
    // wait for an answer that never reaches the front.
    for (const char* title : {"Export", "Import"})
        driver.expect(title, [](GtkWindow* window, int) {
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        });
    // Calls the dialogs directly, with no PresetFileTransfer between, so cancelling must show as
    // nullopt and not as an empty path.
    EXPECT_EQ(dialogs.chooseExportFile("Export", "Ventrix-Presets.json", g_get_home_dir()), std::nullopt);
    EXPECT_EQ(dialogs.chooseImportFile("Import", g_get_home_dir()), std::nullopt);
    EXPECT_TRUE(driver.allAnswered());
}

} // namespace
