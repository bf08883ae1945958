#pragma once

#include "services/AlertPresenter.h"
#include "services/AppReleaseInfo.h"
#include "services/AppVersion.h"
#include "support/Clock.h"
#include "services/FeedFetcher.h"
#include "support/MainThread.h"
#include "services/UpdateCheckState.h"
#include "services/UrlOpener.h"

#include <memory>
#include <string>

// Asks the maker's version feed whether a newer release exists and tells the user in an
// alert. Downloads nothing: the alert only opens the release's pages in the browser.
// Main thread only.
class UpdateChecker {
  public:
    struct Services {
        FeedFetcher& fetcher;
        AlertPresenter& alerts;
        UrlOpener& browser;
        MainThread& mainThread;
        const Clock& clock;
    };
    struct Config {
        std::string feedAddress;
        // The maker's changelog page, named in the unexpected-response alert.
        std::string changelogAddress;
        AppVersion current;
        UpdateCheckState state;
    };

    UpdateChecker(Services services, Config config);

    // The application's checker, built on first use with the desktop's services.
    static UpdateChecker& shared();

    // At start-up: a silent check a few seconds later, unless one succeeded within the last day.
    void checkInBackgroundIfDue();
    void scheduleBackgroundCheck() { checkInBackgroundIfDue(); }

    // A user-initiated check reports every outcome; a background one only a new release the
    // user has not skipped. Dropped while another check is in flight.
    void checkForUpdates(bool userInitiated);

    bool isChecking() const { return isChecking_; }

  private:
    void handleReply(const FeedReply& reply, bool userInitiated);
    void showUpdateAvailableAlert(const AppReleaseInfo& latest, bool userInitiated);

    Services services_;
    Config config_;
    bool isChecking_ = false;
    // Delayed work and replies hold this weakly, so they do nothing once the checker is gone.
    std::shared_ptr<UpdateChecker*> self_;
};
