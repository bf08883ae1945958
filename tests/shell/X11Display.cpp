/*
 * Drives and inspects an X display by running xdotool, xprop and import through the shell. Each
 * query and action goes through output(), which blocks until the command ends and returns what it
 * printed; queries parse that text, actions ignore it. Error output and exit statuses are dropped,
 * so a command that prints nothing yields no windows, an empty property or "0x0".
 */
#include "X11Display.h"

#include <cstdio>
#include <sstream>

namespace X11Display {

namespace {

std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[512];
    for (size_t count; (count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        text.append(buffer, count);
    ::pclose(pipe);
    return text;
}

// Makes the text one shell word. A single quote cannot be escaped inside single quotes, so it
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

} // namespace

std::vector<std::string> windowsNamed(const std::string& pattern, bool onlyVisible) {
    std::istringstream lines(output(std::string("xdotool search ") + (onlyVisible ? "--onlyvisible " : "") +
                                    "--name " + quoted(pattern)));
    std::vector<std::string> windows;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            windows.push_back(line);
    return windows;
}

std::string property(const std::string& window, const std::string& name) {
    const std::string text = output("xprop -id " + quoted(window) + " " + quoted(name));
    const auto equals = text.find(" = ");
    if (equals == std::string::npos)
        return "";
    // Only the first separator counts: WM_NAME(STRING) = "a = b" gives "a = b", quotes included.
    std::string value = text.substr(equals + 3);
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

std::string size(const std::string& window) {
    const std::string text = output("xdotool getwindowgeometry --shell " + quoted(window));
    int width = 0, height = 0;
    // A missing key gives an empty string, which sscanf cannot match, so that number stays 0. The
    // pointer reaches into text and is valid only while text lives.
    const auto at = [&](const char* key) {
        return text.find(key) == std::string::npos ? "" : text.c_str() + text.find(key);
    };
    std::sscanf(at("WIDTH="), "WIDTH=%d", &width);
    std::sscanf(at("HEIGHT="), "HEIGHT=%d", &height);
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string minimumSize(const std::string& window) {
    const std::string text = output("xprop -id " + quoted(window) + " WM_NORMAL_HINTS");
    const auto at = text.find("minimum size: ");
    int width = 0, height = 0;
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "minimum size: %d by %d", &width, &height);
    return std::to_string(width) + "x" + std::to_string(height);
}

void pressKeys(const std::string& window, const std::string& keys) {
    output("xdotool windowfocus --sync " + quoted(window) + " key --clearmodifiers " + keys);
}

void scrollDown(const std::string& window, int x, int y, int clicks) {
    // Button 5 is the wheel's downward turn in X.
    output("xdotool mousemove --sync --window " + quoted(window) + " " + std::to_string(x) + " " +
           std::to_string(y) + " click --repeat " + std::to_string(clicks) + " --delay 30 5");
}

void screenshot(const std::string& path) {
    output("import -window root " + quoted(path));
}

void screenshotWindow(const std::string& window, const std::string& path) {
    output("import -window " + quoted(window) + " " + quoted(path));
}

} // namespace X11Display
