/*
 * Keeps the window's size as "WIDTHxHEIGHT" text with a separate maximised flag, and fits a wanted
 * size to a screen.
 */
#include "desktop/WindowGeometry.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

const char* const kSizeKey = "VentrixWindowSize";
const char* const kMaximizedKey = "VentrixWindowMaximized";

} // namespace

std::optional<WindowGeometry> WindowGeometry::read(const StateFile& state) {
    const auto size = state.read(kSizeKey);
    if (!size)
        return std::nullopt;
    WindowGeometry geometry;
    char rest = 0;
    // The extra %c catches trailing text: "800x600" converts two fields and passes, "800x600px"
    // converts three and is refused.
    if (std::sscanf(size->c_str(), "%dx%d%c", &geometry.size.width, &geometry.size.height, &rest) != 2 ||
        geometry.size.width <= 0 || geometry.size.height <= 0)
        return std::nullopt;
    geometry.maximized = state.read(kMaximizedKey) == "true";
    return geometry;
}

void WindowGeometry::write(const StateFile& state) const {
    state.write(kSizeKey, std::to_string(size.width) + "x" + std::to_string(size.height));
    state.write(kMaximizedKey, maximized ? "true" : "false");
}

WindowSize fittedWindowSize(WindowSize wanted, WindowSize workArea, WindowSize minimum) {
    // A room of zero or less sets no limit. The minimum is applied last, so it wins: want 900,
    // room 500, least 600 gives 600.
    auto fitted = [](int want, int room, int least) {
        return std::max(room > 0 ? std::min(want, room) : want, least);
    };
    return {fitted(wanted.width, workArea.width, minimum.width),
            fitted(wanted.height, workArea.height, minimum.height)};
}
