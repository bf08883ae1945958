#include "desktop/TrayHostLabels.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The GNOME Shell AppIndicator extension, Budgie's tray, and the indicator services of Ayatana,
// MATE and Unity panels.
constexpr std::array<std::string_view, 5> kLabelDrawingHosts = {
    "gnome-shell", "budgie-panel", "budgie-daemon", "ayatana-indicator-application-service",
    "indicator-application-service"};

} // namespace

bool trayHostDrawsLabels(const std::string& hostProgram) {
    const std::string_view name = std::string_view(hostProgram).substr(hostProgram.rfind('/') + 1);
    return std::find(kLabelDrawingHosts.begin(), kLabelDrawingHosts.end(), name) != kLabelDrawingHosts.end();
}
