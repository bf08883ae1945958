#pragma once

#include "settings/StateFile.h"

#include <optional>

struct WindowSize {
    int width = 0;
    int height = 0;

    bool operator==(const WindowSize&) const = default;
};

// The main window's size and maximised state, kept in the state file from one run to the next.
// The size is the one the window has when not maximised, so it comes back to it when restored.
struct WindowGeometry {
    WindowSize size;
    bool maximized = false;

    // Nothing when none was kept, or what was kept does not read as a size.
    static std::optional<WindowGeometry> read(const StateFile& state);
    void write(const StateFile& state) const;

    bool operator==(const WindowGeometry&) const = default;
};

// The size a window opens at: the one wanted, within the work area of its screen (a size kept on
// a larger screen, or the default on a small one, would put its edges off this one), and never
// below the minimum.
WindowSize fittedWindowSize(WindowSize wanted, WindowSize workArea, WindowSize minimum);
