#pragma once

#include "services/AlertPresenter.h"
#include "services/AppReleaseInfo.h"
#include "services/AppVersion.h"

#include <string>

// The texts and buttons of the update checker's alerts.
namespace UpdateAlerts {

inline constexpr const char* kAppDisplayName = "Ventrix™";

// The update alert's buttons, by index.
enum UpdateButton { kDownloadUpdate = 0, kReleaseNotes = 1, kLaterOrSkip = 2 };

AlertContent unreachable(const std::string& host, const std::string& reason);
AlertContent unexpectedResponse(const std::string& host, const std::string& changelogAddress);
AlertContent upToDate(const AppVersion& current);
// A user-initiated check offers "Later", a background one "Skip This Version".
AlertContent updateAvailable(const AppReleaseInfo& latest, const AppVersion& current, bool userInitiated);

} // namespace UpdateAlerts
