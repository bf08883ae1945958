// The application's update checker, wired to the desktop.
#include "settings/DataFolder.h"
#include "DefaultBrowser.h"
#include "support/GLibMainThread.h"
#include "GtkAlertPresenter.h"
#include "SoupFeedFetcher.h"
#include "support/SystemClock.h"
#include "services/UpdateChecker.h"

namespace {

struct DesktopServices {
    SoupFeedFetcher fetcher{SoupFeedFetcher::Options{}};
    GtkAlertPresenter alerts;
    DefaultBrowser browser;
    GLibMainThread mainThread;
    SystemClock clock;
};

} // namespace

UpdateChecker& UpdateChecker::shared() {
    // Created once on first use and deliberately kept until the process exits.
    static DesktopServices* services = new DesktopServices;
    static UpdateChecker* checker = new UpdateChecker(
        {services->fetcher, services->alerts, services->browser, services->mainThread, services->clock},
        {VENTRIX_UPDATE_FEED_URL, VENTRIX_RELEASE_NOTES_URL, AppVersion::current(),
         UpdateCheckState(DataFolder::forCurrentUser())});
    return *checker;
}
