#pragma once

#include <string>
#include <vector>

// The test's X display as xdotool, xprop and import see it.
namespace X11Display {

// Window ids whose name matches the regular expression; only mapped ones when asked.
std::vector<std::string> windowsNamed(const std::string& pattern, bool onlyVisible = false);
// The value part of `xprop -id ID PROPERTY`, e.g. "\"dark\"", or "" when not set.
std::string property(const std::string& window, const std::string& name);
// "WIDTHxHEIGHT" of the window as X has it.
std::string size(const std::string& window);
// The smallest size the window asks of the window manager (its WM_NORMAL_HINTS), as "WIDTHxHEIGHT".
std::string minimumSize(const std::string& window);
// Focuses the window and types the keys (xdotool names, e.g. "ctrl+2", "Return").
void pressKeys(const std::string& window, const std::string& keys);
// Turns the mouse wheel down `clicks` times with the pointer at x, y of the window.
void scrollDown(const std::string& window, int x, int y, int clicks);
// The whole screen as a PNG.
void screenshot(const std::string& path);
// One window's contents as a PNG.
void screenshotWindow(const std::string& window, const std::string& path);

} // namespace X11Display
