/*
 * Opens the manual in a real WebKit view and checks it by running scripts in the page. Manual
 * builds a window of its own for a test, records each resource the page starts to load and waits
 * until the page is loaded and on screen. Tests then compare what the scripts return, the recorded
 * requests and the addresses handed to the recording browser. The shared window is tested
 * separately and is only hidden afterwards, while a Manual destroys its window.
 */
#include "GuiTestSupport.h"
#include "HelpWindowController.h"
#include "RecordingBrowser.h"

#include <gtest/gtest.h>

namespace {

// Each name is both the id of a section and the fragment of its navigation link, so "modes" needs
// an element with that id and a link to "#modes".
const char* const kSections[] = {"overview", "modes",    "curves",  "safety",
                                 "menubar",  "hardware", "presets", "support"};

// The manual in its window, with every request the page makes written down.
struct Manual {
    RecordingBrowser browser;
    HelpWindowController help{browser};
    std::vector<std::string> requests;

    Manual() {
        // Connected before the window is shown and before the main loop turns here, so that the
        // page's own first load is recorded too.
        g_signal_connect(help.webView(), "resource-load-started",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                                        std::vector<std::string>* into) {
                             into->emplace_back(webkit_web_resource_get_uri(resource));
                         }),
                         &requests);
        help.show();
        // Scripts need the loaded document, and scrolling and pictures need a view that is mapped
        // and laid out, so both conditions are waited for.
        runUntil([&] {
            return !webkit_web_view_is_loading(help.webView()) &&
                   gtk_widget_get_mapped(GTK_WIDGET(help.webView()));
        });
    }
    // A destructor body runs before the members are destroyed, so requests, which the signal
    // handler writes to, still exists while the window goes away.
    ~Manual() { gtk_widget_destroy(GTK_WIDGET(help.window())); }

    std::string activeLink() {
        return evaluate(help.webView(),
                        "return document.querySelector('nav a.active').getAttribute('href');");
    }
    // Waits until the content area has stopped moving.
    void settleScroll() {
        // Counts frames with an unchanged position and stops after five in a row. Since last
        // starts at -1, the first frame never counts, so even an area at rest takes six frames.
        evaluate(help.webView(), R"(
            const area = document.getElementById('scrollArea');
            let last = -1, still = 0;
            while (still < 5) {
                await new Promise(r => requestAnimationFrame(r));
                still = area.scrollTop === last ? still + 1 : 0;
                last = area.scrollTop;
            }
            return area.scrollTop;)");
    }
};

// Calling show twice must leave one window, and shared() must keep returning the same controller.
TEST(HelpWindow, SharedManualOpensOnce) {
    HelpWindowController& help = HelpWindowController::shared();
    help.show();
    help.show();
    EXPECT_EQ(&HelpWindowController::shared(), &help);
    ASSERT_EQ(visibleWindowsTitled("Ventrix™ Manual & Support").size(), 1u);
    // The size is asked for only after the window is mapped and its events are handled; before
    // that it need not be the final one.
    runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(help.window())) && !gtk_events_pending(); });
    int width = 0, height = 0;
    gtk_window_get_size(help.window(), &width, &height);
    EXPECT_EQ(width, 820);
    EXPECT_EQ(height, 620);
    // Hidden and not destroyed, because the shared controller outlives this test.
    gtk_widget_hide(GTK_WIDGET(help.window()));
}

TEST(HelpWindow, ManualHoldsEverySectionAndFetchesNothing) {
    Manual manual;
    EXPECT_EQ(evaluate(manual.help.webView(), "return document.title;"), "Ventrix™ Manual & Support");
    for (const char* section : kSections) {
        SCOPED_TRACE(section);
        // The double negation turns the found elements into booleans, so evaluate returns "true"
        // only if both the section and its link exist.
        const std::string found = evaluate(
            manual.help.webView(), std::string("return !!document.getElementById('") + section +
                                       "') && !!document.querySelector('nav a[href=\"#" + section + "\"]');");
        EXPECT_EQ(found, "true");
    }
    // Even something added to the page later cannot reach out.
    evaluate(manual.help.webView(), R"(
        const img = document.createElement('img');
        img.src = 'https://halvane.example/pixel.png';
        document.body.appendChild(img);
        await fetch('https://halvane.example/data.json').catch(() => null);
        return true;)");
    // The only entry is the page's own load. An image or fetch that started loading would have
    // added its address to the list.
    EXPECT_EQ(manual.requests, std::vector<std::string>{"about:blank"});
    EXPECT_TRUE(manual.browser.opened.empty());
}

// Checks the marked link in both directions: scrolling moves the mark, and clicking a link moves
// the mark and the content.
TEST(HelpWindow, ScrollingAndClickingMarkTheCurrentSection) {
    Manual manual;
    EXPECT_EQ(manual.activeLink(), "#overview");

    // Smooth scrolling is switched off so that the jump lands in one step. The script then waits
    // for the scroll event before it returns, because the page learns of the new position from it,
    // and restores the style afterwards.
    evaluate(manual.help.webView(), R"(
        const area = document.getElementById('scrollArea');
        area.style.scrollBehavior = 'auto';
        area.scrollTop = document.getElementById('safety').offsetTop;
        await new Promise(r => area.addEventListener('scroll', r, {once: true}));
        area.style.scrollBehavior = '';
        return true;)");
    EXPECT_EQ(manual.activeLink(), "#safety");
    saveWebViewScreenshot(manual.help.webView(), "manual.png");

    // From "safety" the first click goes back up and the second goes down to the last section, so
    // both scroll directions are covered.
    for (const char* section : {"curves", "support"}) {
        SCOPED_TRACE(section);
        evaluate(manual.help.webView(), std::string("document.querySelector('nav a[href=\"#") + section +
                                            "\"]').click(); return true;");
        // Checked right after the click and again at rest: the sections passed on the way must not
        // take the mark away from the one clicked.
        EXPECT_EQ(manual.activeLink(), std::string("#") + section);
        manual.settleScroll();
        EXPECT_EQ(manual.activeLink(), std::string("#") + section);
    }
    // The offset comes back as JSON text, hence the comparison with "0". A section at offset 0
    // would need no scrolling and would prove little.
    const std::string curvesTop =
        evaluate(manual.help.webView(), "return document.getElementById('curves').offsetTop;");
    EXPECT_NE(curvesTop, "0");
    // Following a link inside the manual must not navigate the view away from its page.
    EXPECT_STREQ(webkit_web_view_get_uri(manual.help.webView()), "about:blank");
}

// Takes the address from the page itself, so the test holds for whatever https address the link
// carries.
TEST(HelpWindow, ReleaseNotesLinkOpensInTheBrowser) {
    Manual manual;
    const std::string address =
        evaluate(manual.help.webView(), "return document.getElementById('releaseNotes').href;");
    // rfind with start position 0 can match only at the beginning, which makes it a test for a
    // prefix.
    EXPECT_EQ(address.rfind("https://", 0), 0u) << address;
    evaluate(manual.help.webView(), "document.getElementById('releaseNotes').click(); return true;");
    // The click is handled through the main loop, so the browser may be asked only after the
    // script has returned.
    runUntil([&] { return !manual.browser.opened.empty(); });
    EXPECT_EQ(manual.browser.opened, std::vector<std::string>{address});
    EXPECT_STREQ(webkit_web_view_get_uri(manual.help.webView()), "about:blank");
}

// Switches GTK's dark preference while the manual is open and waits for the page's computed
// background to follow.
TEST(HelpWindow, PaletteFollowsTheDesktopsDarkPreference) {
    Manual manual;
    GtkSettings* settings = gtk_settings_get_default();
    const std::string background = "return getComputedStyle(document.body).backgroundColor;";
    struct Case {
        gboolean dark;
        const char* color;
        const char* screenshot;
    };
    for (const Case& c :
         {Case{TRUE, "rgb(28, 28, 30)", "manual-dark.png"}, Case{FALSE, "rgb(236, 236, 239)", nullptr}}) {
        // This setting holds for the whole process. The light case comes last, so later tests do
        // not start with the dark preference.
        g_object_set(settings, "gtk-application-prefer-dark-theme", c.dark, nullptr);
        // The wait is itself the check: the change reaches the page asynchronously, and the loop
        // ends only when the expected colour is there.
        runUntil([&] { return evaluate(manual.help.webView(), background) == c.color; });
        if (c.screenshot != nullptr)
            saveWebViewScreenshot(manual.help.webView(), c.screenshot);
    }
}

} // namespace
