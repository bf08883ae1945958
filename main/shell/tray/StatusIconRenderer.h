#pragma once

#include "desktop/StatusItemDrawing.h"
#include "desktop/StatusItemLayout.h"

#include <cairo.h>
#include <map>
#include <memory>
#include <pango/pango.h>
#include <vector>

using CairoSurface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Draws the top-bar item with cairo and pango: the fan glyph, tinted and turned, and the
// RPM and temperature texts. Points of the layout become `scale` pixels each, so the
// panel scales a sharp image down rather than a blurry one up.
class StatusIconRenderer {
  public:
    static constexpr int defaultScale = 2;

    explicit StatusIconRenderer(int scale = defaultScale);
    ~StatusIconRenderer();
    StatusIconRenderer(const StatusIconRenderer&) = delete;
    StatusIconRenderer& operator=(const StatusIconRenderer&) = delete;

    // The fitted size in points of a label's text; the layout's measure.
    StatusTextSize measure(const std::vector<StatusTextRun>& runs, StatusFont font) const;
    StatusTextMeasure measurer() const;

    // The whole item as a premultiplied ARGB32 image, the fan turned by `angle` radians.
    CairoSurface render(const StatusItemDrawing& drawing, double angle) const;

    // The fan alone, `pixels` square, tinted and turned, with a dark rim that keeps it
    // legible on a light panel as on a dark one.
    CairoSurface renderGlyph(int pixels, const StatusColour& tint, double angle) const;

    int scale() const { return scale_; }

  private:
    PangoLayout* layoutFor(const std::vector<StatusTextRun>& runs, StatusFont font) const;
    // The glyph at one pixel size, rasterised once: a spinning icon redraws it every frame.
    cairo_surface_t* glyphMask(int pixels) const;
    void drawGlyph(cairo_t* cr, const StatusItemDrawing& drawing, double angle) const;
    void drawLabel(cairo_t* cr, const StatusLabel& label, bool rightAligned) const;

    int scale_;
    PangoContext* context_;
    mutable std::map<int, CairoSurface> glyphMasks_;
    mutable std::map<int, CairoSurface> squareMasks_; // one pixel a point
};
