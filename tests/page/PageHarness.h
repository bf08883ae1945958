#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

// The dashboard page in a real WebKitGTK view inside a window of its own (under Xvfb in tests).
// Records what the page posts to the "ventrix" handler and answers its alert and confirm
// dialogs, as the application does.
class PageHarness {
  public:
    explicit PageHarness(int width = 1040, int height = 680);
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    // Loads a page file and waits until it has finished loading.
    bool load(const std::string& pagePath);

    // Runs a script and hands back its value as JSON (null for undefined); nothing when the
    // script throws, with the reason in lastError().
    std::optional<nlohmann::json> evaluate(const std::string& script);
    // The same for a function body that may await; its returned value is the result.
    std::optional<nlohmann::json> evaluateAsync(const std::string& body);
    const std::string& lastError() const { return lastError_; }

    // What the application does after every poll.
    void push(const std::string& stateJson);

    // The messages posted since the last call, oldest first.
    std::vector<nlohmann::json> takeMessages();

    // The texts of the alert and confirm dialogs shown since the last call; confirms get this answer.
    std::vector<std::string> takeDialogs();
    bool confirmAnswer = true;

    // Keys as the keyboard sends them: GDK key events handed to the view, so the page gets trusted
    // keydown, keypress and keyup with their native default actions (Enter on a button clicks it).
    // Names are GDK's ("Return", "Escape", "space", "Down", "a"). Each returns once the page has
    // seen the event; a second keyDown before the keyUp is a held key's repeat.
    bool keyDown(const std::string& name);
    bool keyUp(const std::string& name);
    bool pressKey(const std::string& name) { return keyDown(name) && keyUp(name); }
    // Each character pressed in turn.
    bool typeText(const std::string& text);

    void resize(int width, int height);
    // The visible part of the page as a PNG file, painted afresh for the picture.
    bool snapshot(const std::string& pngPath);
    // A rectangle of the page in the view's pixels as the view shows them, 0xAARRGGBB row by row:
    // what WebKit drew frame by frame, partial repaints and all, which snapshot() paints over anew.
    // Empty when the rectangle leaves the view. With a path, the whole view goes to a PNG file too.
    std::vector<std::uint32_t> drawnPixels(int x, int y, int width, int height,
                                           const std::string& pngPath = "");

  private:
    friend struct PageHarnessCallbacks;

    bool sendKey(unsigned keyval, bool press);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool loaded_ = false;
    std::vector<nlohmann::json> messages_;
    std::vector<std::string> dialogs_;
    std::string lastError_;
};

// Reads a whole file; empty when it cannot be read.
std::string readPageFile(const std::string& path);
