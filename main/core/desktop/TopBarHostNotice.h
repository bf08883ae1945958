#pragma once

#include <string>

// The window's notice while no host shows the top-bar item. Closed, the window opens again only
// the way the application was started: from the applications menu when its desktop entry runs this
// program, else by running the program again (a second launch shows the running one's window).
std::string topBarHostNotice(const std::string& program, bool startedFromApplicationsMenu);
