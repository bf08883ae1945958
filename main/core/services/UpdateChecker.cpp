/*
 * Runs one update check from schedule to alert. A start-up check is posted to the main thread
 * after a delay, while one the user asks for starts at once; both go through checkForUpdates,
 * whose fetch hands its reply to handleReply. That reads the feed, records the time, compares
 * releases and may raise an alert, whose answer opens a page or stores a skipped label. The
 * userInitiated flag travels along the whole path and decides whether failures and "up to date"
 * are shown.
 */
#include "services/UpdateChecker.h"

#include "services/SemVer.h"
#include "services/UpdateAlerts.h"
#include "services/VersionFeed.h"
#include "services/WebAddress.h"

#include <chrono>
#include <utility>

namespace {

// One day. A check recorded 86399 seconds ago still blocks the start-up check; at exactly 86400 it
// goes ahead.
constexpr double kCheckIntervalSeconds = 86400;
constexpr std::chrono::milliseconds kBackgroundCheckDelay{4000};

bool isSuccessStatus(unsigned status) {
    return status >= 200 && status <= 299;
}

} // namespace

UpdateChecker::UpdateChecker(Services services, Config config)
    : services_(services), config_(std::move(config)), self_(std::make_shared<UpdateChecker*>(this)) {}

void UpdateChecker::checkInBackgroundIfDue() {
    if (auto last = config_.state.lastCheckDate()) {
        // A date in the future (the clock was set back) also counts as recent.
        if (services_.clock.secondsSinceEpoch() - *last < kCheckIntervalSeconds)
            return;
    }
    // A strong copy here would keep the shared cell alive after the checker is destroyed, and the
    // pointer inside it would then dangle.
    std::weak_ptr<UpdateChecker*> weak = self_;
    services_.mainThread.postAfter(kBackgroundCheckDelay, [weak] {
        if (auto self = weak.lock())
            (*self)->checkForUpdates(false);
    });
}

void UpdateChecker::checkForUpdates(bool userInitiated) {
    if (isChecking_)
        return;
    // Set before the fetch starts: if the fetcher answered at once, setting it afterwards would
    // undo the reset in handleReply and block later checks.
    isChecking_ = true;
    std::weak_ptr<UpdateChecker*> weak = self_;
    services_.fetcher.fetch(config_.feedAddress, [weak, userInitiated](const FeedReply& reply) {
        if (auto self = weak.lock())
            (*self)->handleReply(reply, userInitiated);
    });
}

void UpdateChecker::handleReply(const FeedReply& reply, bool userInitiated) {
    // Cleared ahead of every early return, so a failed reply cannot block the next check.
    isChecking_ = false;
    const std::string host = hostOfAddress(config_.feedAddress);
    if (reply.transportError) {
        if (userInitiated)
            services_.alerts.runAlert(UpdateAlerts::unreachable(host, *reply.transportError));
        return;
    }
    // Stays empty for a bad status, an empty body or a feed that does not parse, so all three end
    // in the same alert as a feed without a ventrix entry.
    std::optional<VersionFeed> feed;
    if (isSuccessStatus(reply.status) && !reply.body.empty())
        feed = VersionFeed::parse(reply.body);
    if (!feed || !feed->ventrix) {
        if (userInitiated)
            services_.alerts.runAlert(UpdateAlerts::unexpectedResponse(host, config_.changelogAddress));
        return;
    }

    // Only a check that read the feed counts as done; a failed one is retried at the next start.
    config_.state.setLastCheckDate(services_.clock.secondsSinceEpoch());

    // Refers into the local feed, which lives until this method returns and so outlasts the alert.
    const AppReleaseInfo& latest = *feed->ventrix;
    const int order = compareSemVer(latest.version, config_.current.shortVersion);
    // The build number only breaks a tie: with equal versions, build 41 is offered over build 40,
    // but a lower version is not offered whatever its build.
    const bool updateAvailable = order > 0 || (order == 0 && latest.build > config_.current.build);
    if (!updateAvailable) {
        if (userInitiated)
            services_.alerts.runAlert(UpdateAlerts::upToDate(config_.current));
        return;
    }
    // A skipped release is skipped by background checks only.
    if (!userInitiated && latest.label() == config_.state.skippedVersion())
        return;
    showUpdateAvailableAlert(latest, userInitiated);
}

void UpdateChecker::showUpdateAvailableAlert(const AppReleaseInfo& latest, bool userInitiated) {
    switch (
        services_.alerts.runAlert(UpdateAlerts::updateAvailable(latest, config_.current, userInitiated))) {
    case UpdateAlerts::kDownloadUpdate:
        openIfWebAddress(services_.browser, latest.downloadUrl);
        break;
    case UpdateAlerts::kReleaseNotes:
        openIfWebAddress(services_.browser, latest.releaseNotesUrl);
        break;
    // The same button means "skip" in a background alert and "later" in one the user asked for, so
    // only the former stores the label that handleReply compares.
    case UpdateAlerts::kLaterOrSkip:
        if (!userInitiated)
            config_.state.setSkippedVersion(latest.label());
        break;
    default:
        break;
    }
}
