/*
 * Draws the fan glyph by using its alpha channel as a stencil through which cairo paints first a
 * dark rim and then the tint. The stencil is made once per pixel size and kept, so a new colour or
 * angle costs only the painting. The cache is filled from a const method without a lock, so calls
 * on one renderer must not overlap.
 */
#include "tray/StatusIconRenderer.h"

#include "BundledResources.h"

#include <algorithm>
#include <cmath>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <utility>

namespace {

const char* const kGlyphResource = "/com/halvane/Ventrix/icons/fan-glyph.svg";
// Top bars are dark on the desktops that show tray items; the item's own text colour is light.
const StatusColour kPanelText{.red = 0.96, .green = 0.96, .blue = 0.96};

// The label colour stands for whatever the panel uses for text, so its own components are ignored;
// other colours pass through unchanged.
StatusColour resolved(const StatusColour& colour) {
    return colour.isLabelColour ? kPanelText : colour;
}

// The glyph's coverage as a cairo mask; the tint is the source it lets through.
cairo_surface_t* alphaMask(GdkPixbuf* glyph) {
    const int width = gdk_pixbuf_get_width(glyph);
    const int height = gdk_pixbuf_get_height(glyph);
    const int channels = gdk_pixbuf_get_n_channels(glyph);
    const int rowstride = gdk_pixbuf_get_rowstride(glyph);
    const guchar* pixels = gdk_pixbuf_read_pixels(glyph);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    unsigned char* data = cairo_image_surface_get_data(mask);
    // Both images may pad their rows, so each is indexed by its own stride rather than by width. A
    // glyph without alpha counts as fully opaque.
    const int stride = cairo_image_surface_get_stride(mask);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data[y * stride + x] =
                gdk_pixbuf_get_has_alpha(glyph) ? pixels[y * rowstride + x * channels + 3] : 255;
    // Cairo must be told that the pixels were written behind its back. The caller owns the
    // returned surface.
    cairo_surface_mark_dirty(mask);
    return mask;
}

} // namespace

StatusIconRenderer::StatusIconRenderer() {
    registerBundledResources();
}

CairoSurface StatusIconRenderer::renderGlyph(int pixels, const StatusColour& tint, double angle) const {
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels),
                         cairo_surface_destroy);
    auto cached = squareMasks_.find(pixels);
    if (cached == squareMasks_.end()) {
        // The glyph fills the square less a rim of one pixel in sixteen on each side.
        const int inner = std::max(1, pixels - 2 * std::max(1, pixels / 16));
        GdkPixbuf* glyph = gdk_pixbuf_new_from_resource_at_scale(kGlyphResource, inner, inner, TRUE, nullptr);
        // Returns a fully transparent icon and caches nothing, so the next call tries to load
        // again.
        if (!glyph)
            return surface;
        cached = squareMasks_.emplace(pixels, CairoSurface(alphaMask(glyph), cairo_surface_destroy)).first;
        g_object_unref(glyph);
    }
    cairo_surface_t* mask = cached->second.get();
    const double half = cairo_image_surface_get_width(mask) / 2.0;
    const StatusColour colour = resolved(tint);
    const double rim = std::max(1.0, pixels / 24.0);
    cairo_t* cr = cairo_create(surface.get());
    // Moving the origin to the centre before rotating makes the glyph turn about its own middle.
    cairo_translate(cr, pixels / 2.0, pixels / 2.0);
    cairo_rotate(cr, angle);
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.55);
    // Eight shifted copies form the rim. Where two overlap fully, the opacity rises from 0.55 to
    // about 0.80. The tinted glyph must come after them to cover the middle.
    for (const auto& [dx, dy] :
         {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}})
        cairo_mask_surface(cr, mask, -half + dx * rim, -half + dy * rim);
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    cairo_mask_surface(cr, mask, -half, -half);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}
