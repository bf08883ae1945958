/*
 * Checks which tray hosts count as drawing labels, given by bare name or full path.
 */
#include "desktop/TrayHostLabels.h"

#include <gtest/gtest.h>

namespace {

TEST(TrayHostLabels, OnlyHostsKnownToDrawLabelsCount) {
    for (const char* drawsLabels :
         {"gnome-shell", "/usr/bin/gnome-shell", "budgie-panel",
          "/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service"})
        EXPECT_TRUE(trayHostDrawsLabels(drawsLabels)) << drawsLabels;
    // The last name begins with "gnome-shell" yet must not count, so matching a prefix is not
    // enough; an empty name does not count either.
    for (const char* iconOnly : {"xfce4-panel", "/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0",
                                 "plasmashell", "tray_item_tests", "", "gnome-shell-extension-prefs"})
        EXPECT_FALSE(trayHostDrawsLabels(iconOnly)) << iconOnly;
}

} // namespace
