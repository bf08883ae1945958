#pragma once

#include "desktop/StatusItemDrawing.h"

#include <cairo.h>
#include <map>
#include <memory>

using CairoSurface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Draws the top-bar item's icon with cairo: the fan glyph, tinted and turned, in the square
// every tray host fits an item's icon into.
class StatusIconRenderer {
  public:
    StatusIconRenderer();
    StatusIconRenderer(const StatusIconRenderer&) = delete;
    StatusIconRenderer& operator=(const StatusIconRenderer&) = delete;

    // The fan alone, `pixels` square, tinted and turned by `angle` radians, with a dark rim that
    // keeps it legible on a light panel as on a dark one.
    CairoSurface renderGlyph(int pixels, const StatusColour& tint, double angle) const;

  private:
    // The glyph at one pixel size, rasterised once: a spinning icon redraws it every frame.
    mutable std::map<int, CairoSurface> squareMasks_;
};
