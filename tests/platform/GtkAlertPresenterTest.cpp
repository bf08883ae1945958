/*
 * Shows a real GTK alert and answers it from inside its own modal loop. The test queues an idle
 * callback before the blocking runAlert call. Once the dialog is on screen, the callback copies
 * its title and texts into an Answer on the test's stack, then presses a button or closes the
 * dialog. That ends the modal loop, and the test compares the returned index and the copied texts
 * with the content it passed in.
 */
#include "GtkAlertPresenter.h"
#include "GuiTestSupport.h"
#include "services/UpdateAlerts.h"

#include <gtest/gtest.h>

namespace {

// Acts on the alert from inside its modal loop: checks it, takes a picture, presses a button.
struct Answer {
    const char* button; // nullptr: close the alert with Escape
    const char* screenshot;
    std::string title;
    std::vector<std::string> texts;
    bool pressed = false;
};

// Stays queued as an idle source and tries again until exactly one visible "Ventrix" window is
// mapped, since the first calls can come before the dialog is drawn.
gboolean answerAlert(gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    const auto dialogs = visibleWindowsTitled("Ventrix");
    if (dialogs.size() != 1 || !gtk_widget_get_mapped(GTK_WIDGET(dialogs[0])))
        return G_SOURCE_CONTINUE;
    GtkWidget* dialog = GTK_WIDGET(dialogs[0]);
    answer->title = gtk_window_get_title(GTK_WINDOW(dialog));
    // The texts have to be copied before the button is pressed, because the dialog is no longer on
    // screen when runAlert returns.
    answer->texts = labelTexts(dialog);
    if (answer->screenshot != nullptr)
        saveWidgetScreenshot(dialog, answer->screenshot);
    if (answer->button != nullptr)
        gtk_button_clicked(GTK_BUTTON(findButton(dialog, answer->button)));
    else
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    answer->pressed = true;
    return G_SOURCE_REMOVE;
}

TEST(GtkAlertPresenter, ShowsTheAlertAndReturnsTheButtonChosen) {
    const AlertContent update = UpdateAlerts::updateAvailable(
        {"1.2.0", 120, "https://a.example/", "https://a.example/", "Quieter fans at idle.\nFaster failsafe."},
        {"1.1.0", 110}, false);
    struct Case {
        const char* button;
        int expected;
    };
    for (const Case& c : {Case{"Download Update", 0}, Case{"Release Notes", 1}, Case{"Skip This Version", 2},
                          Case{nullptr, AlertPresenter::kDismissed}}) {
        SCOPED_TRACE(c.button != nullptr ? c.button : "closed");
        // Only the case expecting index 0 takes a picture, so the file is written once and not for
        // each button.
        Answer answer{c.button, c.expected == 0 ? "update-alert.png" : nullptr, {}, {}};
        // Has to be queued first: runAlert blocks until the dialog is answered, and only its modal
        // loop runs this callback.
        g_idle_add(answerAlert, &answer);
        GtkAlertPresenter alerts;
        EXPECT_EQ(alerts.runAlert(update), c.expected);
        ASSERT_TRUE(answer.pressed);
        EXPECT_EQ(answer.title, "Ventrix");
        EXPECT_NE(std::find(answer.texts.begin(), answer.texts.end(), update.message), answer.texts.end());
        EXPECT_NE(std::find(answer.texts.begin(), answer.texts.end(), update.informativeText),
                  answer.texts.end());
        EXPECT_TRUE(visibleWindowsTitled("Ventrix").empty());
    }
}

} // namespace
