// The move offer as the user sees it: real GTK widgets under Xvfb, answered by clicking.
#include "DialogDriver.h"
#include "GtkMovePrompt.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Finds a visible message dialog among all top-level windows, or gives nullptr while there is
// none. If several were visible, the last in GTK's list would win.
GtkWidget* openAlert() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* alert = nullptr;
    for (GList* window = windows; window != nullptr; window = window->next)
        if (GTK_IS_MESSAGE_DIALOG(window->data) && gtk_widget_get_visible(GTK_WIDGET(window->data)))
            alert = GTK_WIDGET(window->data);
    // GTK hands over the list but not the windows in it, so only the list is freed.
    g_list_free(windows);
    return alert;
}

// Once the alert is drawn: save its picture, then act on it as the user would.
void whenAlertShows(std::function<void(GtkWidget*)> act) {
    // Moved to the heap because the timer fires after this function has returned; the callback
    // deletes it once it has acted.
    auto* action = new std::function<void(GtkWidget*)>(std::move(act));
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            GtkWidget* alert = openAlert();
            // Not on screen yet: keep the timer and look again in 50 ms.
            if (alert == nullptr || !gtk_widget_get_mapped(alert))
                return G_SOURCE_CONTINUE;
            // Lets the outstanding layout and drawing finish, so that the picture taken in the
            // action is not of a half-drawn dialog.
            while (gtk_events_pending())
                gtk_main_iteration();
            auto* act = static_cast<std::function<void(GtkWidget*)>*>(data);
            (*act)(alert);
            // Deleting the action and removing the timer go together: another tick would call a
            // deleted function.
            delete act;
            return G_SOURCE_REMOVE;
        },
        action);
}

// Reads the pixels back from the alert's own GDK window, which exists only once the widget is
// realised. That is why it is called from the whenAlertShows action.
void screenshot(GtkWidget* alert, const std::string& name) {
    GdkWindow* window = gtk_widget_get_window(alert);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    ASSERT_NE(picture, nullptr);
    std::filesystem::create_directories(SCREENSHOT_DIR);
    gdk_pixbuf_save(picture, (std::string(SCREENSHOT_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
}

class GtkMovePromptTest : public ::testing::Test {
  protected:
    // Unlike gtk_init, gtk_init_check returns false when there is no display instead of ending the
    // process, so the suite can report a readable failure.
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (xvfb-run)";
    }
};

// Each case queues its click first and then opens the prompt, which blocks until that click. The
// second case ticks the box and declines, so it expects move false and doNotAskAgain true, showing
// that the two answers are independent.
TEST_F(GtkMovePromptTest, AnswersAreTheClickedButtonAndTheCheckBox) {
    struct Case {
        std::string click;
        bool tick;
        MovePrompt::Answer expected;
    };
    const Case cases[] = {
        {"Move to Applications", false, {true, false}},
        {"Do Not Move", true, {false, true}},
        {"Move to Applications", true, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        std::string title;
        // Capturing locals by reference works because the action runs inside askToMove below,
        // while this loop pass is still on the stack.
        whenAlertShows([&](GtkWidget* alert) {
            screenshot(alert, "move-prompt.png");
            title = gtk_window_get_title(GTK_WINDOW(alert));
            // The box must be ticked before the answer button is clicked, since that click closes
            // the alert.
            if (c.tick)
                gtk_button_clicked(findButton(alert, "Do not ask again"));
            gtk_button_clicked(findButton(alert, c.click));
        });
        const MovePrompt::Answer answer = GtkMovePrompt().askToMove(
            "Move Ventrix to the Applications folder?",
            "Ventrix works best when run from your Applications folder so hardware authorization persists "
            "cleanly. Would you like to move it there now?",
            "Move to Applications", "Do Not Move", "Do not ask again");
        EXPECT_EQ(answer.move, c.expected.move);
        EXPECT_EQ(answer.doNotAskAgain, c.expected.doNotAskAgain);
        EXPECT_EQ(title, "Ventrix");
    }
}

// Reads the reason from the dialog's secondary text while it is open, then presses its button so
// that showFailure can return.
TEST_F(GtkMovePromptTest, FailureAlertShowsTheReason) {
    std::string reason;
    whenAlertShows([&](GtkWidget* alert) {
        screenshot(alert, "move-failed.png");
        // g_object_get returns a newly allocated copy of the string, which is freed after it has
        // been copied into reason.
        gchar* text = nullptr;
        g_object_get(alert, "secondary-text", &text, nullptr);
        reason = text != nullptr ? text : "";
        g_free(text);
        // The underscore marks the mnemonic letter in a GTK label and is part of the title looked
        // up here.
        gtk_button_clicked(findButton(alert, "_OK"));
    });
    GtkMovePrompt().showFailure("Could not move Ventrix",
                                "The request for administrator rights was dismissed.");
    EXPECT_EQ(reason, "The request for administrator rights was dismissed.");
}

} // namespace
