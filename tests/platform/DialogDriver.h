#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <utility>

// Plays the user for the modal dialogs a test opens, in order. A step waits for a window of its
// title to be on screen and then acts on it at every turn of the main loop (the turn counted
// from 0) until the window is gone: a chooser may ignore a click while it is still busy. It runs
// from the main loop that the modal dialog itself turns.
class DialogDriver {
  public:
    using Answer = std::function<void(GtkWindow*, int turn)>;

    DialogDriver() : source_(g_timeout_add(10, &DialogDriver::look, this)) {}
    ~DialogDriver() { g_source_remove(source_); }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    void expect(std::string title, Answer answer) { steps_.push_back({std::move(title), std::move(answer)}); }
    // Every step has acted on its window.
    bool allAnswered() const {
        return std::all_of(steps_.begin(), steps_.end(), [](const Step& step) { return step.turn > 0; });
    }

  private:
    struct Step {
        std::string title;
        Answer answer;
        int turn = 0;
    };

    GtkWindow* windowTitled(const std::string& wanted) const {
        GList* windows = gtk_window_list_toplevels();
        GtkWindow* found = nullptr;
        for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
            GtkWindow* window = GTK_WINDOW(item->data);
            const char* title = gtk_window_get_title(window);
            if (gtk_widget_get_mapped(GTK_WIDGET(window)) && title != nullptr && wanted == title)
                found = window;
        }
        g_list_free(windows);
        return found;
    }

    static gboolean look(gpointer data) {
        auto* self = static_cast<DialogDriver*>(data);
        while (!self->steps_.empty()) {
            Step& step = self->steps_.front();
            if (GtkWindow* window = self->windowTitled(step.title)) {
                step.answer(window, step.turn++);
                break;
            }
            if (step.turn == 0)
                break;
            self->steps_.pop_front();
        }
        return G_SOURCE_CONTINUE;
    }

    std::deque<Step> steps_;
    guint source_;
};

// The button of that label inside the window, or none.
inline GtkButton* findButton(GtkWidget* widget, const std::string& label) {
    if (GTK_IS_BUTTON(widget)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(widget));
        if (text != nullptr && label == text)
            return GTK_BUTTON(widget);
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkButton* found = nullptr;
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
        found = findButton(GTK_WIDGET(child->data), label);
    g_list_free(children);
    return found;
}

inline std::string stringProperty(GtkWindow* window, const char* name) {
    gchar* value = nullptr;
    g_object_get(window, name, &value, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}
