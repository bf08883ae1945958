#pragma once

#include "services/AppVersion.h"
#include "services/UrlOpener.h"

#include <functional>
#include <gtk/gtk.h>
#include <string>

// The About window: icon, name, version, an update check and the release notes. Made once;
// closing only hides it.
class AboutWindowController {
  public:
    struct Config {
        AppVersion version;
        std::string releaseNotesAddress;
        std::function<void()> checkUpdates;
    };

    AboutWindowController(Config config, UrlOpener& browser);

    // The application's About window, with the build's version and the shared update checker.
    static AboutWindowController& shared();

    // Shows the window and brings it to the front.
    void show();

    GtkWindow* window() const { return window_; }

  private:
    void buildContent();
    void openReleaseNotes();

    Config config_;
    UrlOpener& browser_;
    GtkWindow* window_;
};
