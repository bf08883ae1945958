/*
 * Builds the content of each update alert from the values passed in, without showing anything or
 * keeping state.
 */
#include "services/UpdateAlerts.h"

namespace UpdateAlerts {

namespace {

constexpr const char* kErrorMessage = "Unable to Check for Updates";

} // namespace

// Host and reason go into the sentence as they are, so the reason must already be readable by the
// user.
AlertContent unreachable(const std::string& host, const std::string& reason) {
    return {kErrorMessage,
            "Could not reach " + host + " (" + reason + "). Please try again when online.",
            {"OK"}};
}

AlertContent unexpectedResponse(const std::string& host, const std::string& changelogAddress) {
    return {kErrorMessage,
            "Received an unexpected response from " + host + ". You can always check " + changelogAddress +
                " directly.",
            {"OK"}};
}

AlertContent upToDate(const AppVersion& current) {
    return {"You're Up to Date!",
            std::string(kAppDisplayName) + " " + current.label() +
                " is currently the newest version available.",
            {"OK"}};
}

AlertContent updateAvailable(const AppReleaseInfo& latest, const AppVersion& current, bool userInitiated) {
    // Builds tell two releases of the same version apart.
    const bool sameVersion = latest.version == current.shortVersion;
    // When the version numbers match, both sides switch to their label, or the alert would name
    // the same version as available and as running. When they differ, as with 1.2 and 1.3, the
    // plain numbers are enough.
    const std::string latestLabel = sameVersion ? latest.label() : latest.version;
    const std::string currentLabel = sameVersion ? current.label() : current.shortVersion;
    // The order of the buttons must match UpdateButton, whose values are indexes into this list.
    // The third place has one index for both of its titles, so whoever handles the choice needs
    // `userInitiated` to tell later from skip.
    return {std::string(kAppDisplayName) + " " + latestLabel + " Is Available",
            "You are currently running version " + currentLabel + ".\n\nWhat's new:\n" + latest.summary +
                "\n\nDownload the new release and install " + kAppDisplayName + " from it to upgrade.",
            {"Download Update", "Release Notes", userInitiated ? "Later" : "Skip This Version"}};
}

} // namespace UpdateAlerts
