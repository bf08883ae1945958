/*
 * Checks the notice for desktops that show no top-bar items: the flag decides whether it points to
 * the applications menu or to the program's own path.
 */
#include "desktop/TopBarHostNotice.h"

#include <gtest/gtest.h>

namespace {

TEST(TopBarHostNotice, SaysHowToOpenTheWindowAgainTheWayTheApplicationWasStarted) {
    const std::string fromMenu = topBarHostNotice("/usr/bin/ventrix", true);
    EXPECT_NE(fromMenu.find("open it again from the applications menu."), std::string::npos) << fromMenu;

    // A build tree has no desktop entry: the way back is the program itself.
    const std::string fromBuild = topBarHostNotice("/home/me/ventrix/build/bin/ventrix", false);
    EXPECT_EQ(fromBuild.find("applications menu"), std::string::npos) << fromBuild;
    EXPECT_NE(fromBuild.find("open it again by running /home/me/ventrix/build/bin/ventrix again."),
              std::string::npos)
        << fromBuild;
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // notice begins.
    for (const std::string& notice : {fromMenu, fromBuild})
        EXPECT_EQ(notice.rfind("Your desktop shows no top-bar items", 0), 0u) << notice;
}

} // namespace
