/*
 * Drives the About window with real GTK widgets and events, first through the one shared
 * controller and then through controllers built with a chosen version, release notes address,
 * update callback and recording browser. The shared window is only hidden at the end, because
 * later calls to show bring the same one back. The separately built windows are destroyed after
 * each case.
 */
#include "AboutWindowController.h"
#include "GuiTestSupport.h"
#include "RecordingBrowser.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The whole label has to match, so "Version 2.0" would not find "Version 2.0 (200)".
bool hasLabel(GtkWindow* window, const std::string& text) {
    const auto texts = labelTexts(GTK_WIDGET(window));
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(AboutWindow, SharedWindowOpensOnceAndComesBackAfterClosing) {
    AboutWindowController& about = AboutWindowController::shared();
    about.show();
    about.show();
    ASSERT_EQ(visibleWindowsTitled("About Ventrix").size(), 1u);
    EXPECT_EQ(&AboutWindowController::shared(), &about);

    const AppVersion version = AppVersion::current();
    EXPECT_TRUE(hasLabel(about.window(),
                         "Version " + version.shortVersion + " (" + std::to_string(version.build) + ")"));

    // The size and the picture mean something only once the window is mapped and its pending
    // events are handled.
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(about.window())) && !gtk_events_pending(); });
    int width = 0, height = 0;
    gtk_window_get_size(about.window(), &width, &height);
    EXPECT_EQ(width, 390);
    EXPECT_EQ(height, 300);
    saveWidgetScreenshot(GTK_WIDGET(about.window()), "about.png");

    // Closing hides the window; the next show brings the same one back.
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops the event's reference to its window, so the event gets one of its own;
    // otherwise the live window would lose a reference.
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(about.window()))));
    // Dispatching a delete event takes the path of a close from the window manager, which by
    // default would destroy the window.
    gtk_main_do_event(close);
    gdk_event_free(close);
    EXPECT_TRUE(visibleWindowsTitled("About Ventrix").empty());
    about.show();
    ASSERT_EQ(visibleWindowsTitled("About Ventrix").size(), 1u);
    EXPECT_EQ(visibleWindowsTitled("About Ventrix")[0], about.window());
    gtk_widget_hide(GTK_WIDGET(about.window()));
}

TEST(AboutWindow, ShowsTheBuildsVersionAndRunsItsTwoButtons) {
    struct Case {
        const char* releaseNotes;
        bool opened;
    };
    // The web address reaches the browser unchanged; plain text and a file address must leave its
    // list empty.
    for (const Case& c : {Case{"https://halvane.example/changelog/?app=ventrix", true},
                          Case{"not an address", false}, Case{"file:///etc/passwd", false}}) {
        SCOPED_TRACE(c.releaseNotes);
        RecordingBrowser browser;
        int checks = 0;
        AboutWindowController about({{"2.0", 200}, c.releaseNotes, [&] { ++checks; }}, browser);
        about.show();
        EXPECT_TRUE(hasLabel(about.window(), "Version 2.0 (200)"));
        EXPECT_TRUE(hasLabel(about.window(), "Ventrix™"));
        EXPECT_TRUE(hasLabel(about.window(), "Precision Mac thermal monitor & fan speed controller."));

        gtk_button_clicked(GTK_BUTTON(findButton(GTK_WIDGET(about.window()), "Release Notes...")));
        EXPECT_EQ(browser.opened,
                  c.opened ? std::vector<std::string>{c.releaseNotes} : std::vector<std::string>{});
        // Still zero here, so the first button did not trigger the update callback.
        EXPECT_EQ(checks, 0);
        gtk_button_clicked(GTK_BUTTON(findButton(GTK_WIDGET(about.window()), "Check for Updates...")));
        EXPECT_EQ(checks, 1);
        gtk_widget_destroy(GTK_WIDGET(about.window()));
    }
}

} // namespace
