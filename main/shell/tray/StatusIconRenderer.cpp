/*
 * Draws the status item, or the fan glyph alone, into cairo images. Texts are measured and drawn
 * through the same layout builder, so the sizes handed to the layout code match what is painted
 * later. The glyph is loaded from the bundled resources, reduced to its coverage and cached by
 * pixel size; the colour and the angle are applied at each drawing, so neither needs a new mask.
 * Whole items are drawn in points under a scaled cairo context, while the lone glyph works
 * directly in pixels.
 */
#include "tray/StatusIconRenderer.h"

#include "BundledResources.h"

#include <algorithm>
#include <cmath>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <utility>

namespace {

const char* const kGlyphResource = "/com/halvane/Ventrix/icons/fan-glyph.svg";
// Top bars are dark on the desktops that show tray items; the item's own text colour is light.
const StatusColour kPanelText{.red = 0.96, .green = 0.96, .blue = 0.96};
constexpr double kSingleLineFontSize = 13;
constexpr double kTwoLineFontSize = 9;

// Replaces the label colour marker with a real colour; other colours pass through unchanged.
StatusColour resolved(const StatusColour& colour) {
    return colour.isLabelColour ? kPanelText : colour;
}

// Metrics that scale linearly, so points measured at 1x match the pixels drawn at 2x.
void useLinearMetrics(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

// The caller owns the returned layout. Runs are joined into one text, with a colour attribute for
// the stretch each run covers.
PangoLayout* makeLayout(PangoContext* context, const std::vector<StatusTextRun>& runs, StatusFont font) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = pango_font_description_from_string("Sans");
    const bool single = font == StatusFont::singleLine;
    // An absolute size ignores the screen's dots per inch, so 13 means 13 units of the drawing on
    // every machine.
    pango_font_description_set_absolute_size(description,
                                             (single ? kSingleLineFontSize : kTwoLineFontSize) * PANGO_SCALE);
    pango_font_description_set_weight(description, font == StatusFont::singleLine ? PANGO_WEIGHT_NORMAL
                                                   : font == StatusFont::twoLineUpper
                                                       ? PANGO_WEIGHT_MEDIUM
                                                       : PANGO_WEIGHT_SEMIBOLD);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);

    std::string text;
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1")); // steady digit widths
    for (const auto& run : runs) {
        const StatusColour colour = resolved(run.colour);
        // Pango wants 16-bit channels: 0.96 becomes 62913.6 and rounds to 62914.
        PangoAttribute* foreground =
            pango_attr_foreground_new(static_cast<guint16>(std::lround(colour.red * 65535)),
                                      static_cast<guint16>(std::lround(colour.green * 65535)),
                                      static_cast<guint16>(std::lround(colour.blue * 65535)));
        // Attribute ranges count bytes, not characters, and exclude the end. After a run "900",
        // the run "°C" covers 3 to 6, because the degree sign takes two bytes in UTF-8.
        foreground->start_index = static_cast<guint>(text.size());
        text += run.text;
        foreground->end_index = static_cast<guint>(text.size());
        // The list takes ownership of the attribute, so it is not freed here.
        pango_attr_list_insert(attributes, foreground);
    }
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    pango_layout_set_attributes(layout, attributes);
    // The layout holds its own reference to the list, so ours can go.
    pango_attr_list_unref(attributes);
    return layout;
}

// Uses the logical rectangle, not the ink, so the size follows the font's line height and advances
// rather than the shapes of the digits shown.
StatusTextSize logicalSize(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

// The glyph's coverage as a cairo mask; the tint is the source it lets through.
cairo_surface_t* alphaMask(GdkPixbuf* glyph, int scale) {
    const int width = gdk_pixbuf_get_width(glyph);
    const int height = gdk_pixbuf_get_height(glyph);
    const int channels = gdk_pixbuf_get_n_channels(glyph);
    const int rowstride = gdk_pixbuf_get_rowstride(glyph);
    const guchar* pixels = gdk_pixbuf_read_pixels(glyph);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    // Both images pad their rows, each to its own stride, so positions are computed per row. Alpha
    // is the fourth byte of a pixel; a glyph without alpha counts as opaque throughout.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data[y * stride + x] =
                gdk_pixbuf_get_has_alpha(glyph) ? pixels[y * rowstride + x * channels + 3] : 255;
    // The pixels were written behind cairo's back, so it must be told before it uses the surface.
    cairo_surface_mark_dirty(mask);
    // Lets the mask be placed in points: at scale 2, 32 pixels cover 16 points.
    cairo_surface_set_device_scale(mask, scale, scale);
    return mask;
}

// The layout counts y up from the item's bottom edge; cairo counts down from the top.
double topOf(const StatusRect& frame) {
    // In an item 20 points high, a frame with y 2 and height 12 would start 20 - 14 = 6 points
    // below the top.
    return StatusItemDrawing::itemHeight - (frame.y + frame.height);
}

} // namespace

// The renderer owns this context, which serves measuring only; drawLabel makes its own from the
// cairo context it draws on.
StatusIconRenderer::StatusIconRenderer(int scale)
    : scale_(scale), context_(pango_font_map_create_context(pango_cairo_font_map_get_default())) {
    useLinearMetrics(context_);
    // Needed before the first glyph is drawn, because kGlyphResource is a resource path and not a
    // file.
    registerBundledResources();
}

StatusIconRenderer::~StatusIconRenderer() {
    g_object_unref(context_);
}

StatusTextSize StatusIconRenderer::measure(const std::vector<StatusTextRun>& runs, StatusFont font) const {
    PangoLayout* layout = makeLayout(context_, runs, font);
    const StatusTextSize size = logicalSize(layout);
    g_object_unref(layout);
    return size;
}

// The returned function captures this, so it must not be called after the renderer is gone.
StatusTextMeasure StatusIconRenderer::measurer() const {
    return [this](const std::vector<StatusTextRun>& runs, StatusFont font) { return measure(runs, font); };
}

CairoSurface StatusIconRenderer::render(const StatusItemDrawing& drawing, double angle) const {
    // Rounds up so a fractional length keeps its last column: 40.3 points at scale 2 are 80.6,
    // hence 81 pixels.
    const int width = static_cast<int>(std::ceil(drawing.length * scale_));
    const int height = static_cast<int>(StatusItemDrawing::itemHeight * scale_);
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                         cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    // From here on the drawing calls take points, not pixels.
    cairo_scale(cr, scale_, scale_);
    if (drawing.iconVisible)
        drawGlyph(cr, drawing, angle);
    if (drawing.single.visible)
        drawLabel(cr, drawing.single, false);
    // The two stacked lines end at their frames' right edges, whereas the single line starts at
    // its frame's left.
    if (drawing.upper.visible)
        drawLabel(cr, drawing.upper, true);
    if (drawing.lower.visible)
        drawLabel(cr, drawing.lower, true);
    cairo_destroy(cr);
    // Completes pending drawing, so the caller can read the pixels directly.
    cairo_surface_flush(surface.get());
    return surface;
}

// The cache keeps ownership of the mask, and entries are not removed while the renderer lives, so
// the pointer stays valid. A failed load gives null and is not cached, so the next call tries
// again.
cairo_surface_t* StatusIconRenderer::glyphMask(int pixels) const {
    if (const auto cached = glyphMasks_.find(pixels); cached != glyphMasks_.end())
        return cached->second.get();
    GdkPixbuf* glyph = gdk_pixbuf_new_from_resource_at_scale(kGlyphResource, pixels, pixels, TRUE, nullptr);
    if (!glyph)
        return nullptr;
    CairoSurface mask(alphaMask(glyph, scale_), cairo_surface_destroy);
    g_object_unref(glyph);
    return glyphMasks_.emplace(pixels, std::move(mask)).first->second.get();
}

// Without a mask nothing is drawn here, and render still goes on to the labels.
void StatusIconRenderer::drawGlyph(cairo_t* cr, const StatusItemDrawing& drawing, double angle) const {
    // The mask is sized in pixels, but half below stays in points, since the context is already
    // scaled.
    cairo_surface_t* mask = glyphMask(static_cast<int>(std::lround(drawing.iconPointSize * scale_)));
    if (!mask)
        return;
    const StatusRect& frame = drawing.iconFrame;
    const double centreX = frame.x + frame.width / 2;
    const double centreY = topOf(frame) + frame.height / 2;
    const double half = drawing.iconPointSize / 2;
    const StatusColour tint = resolved(drawing.iconTint);
    // Save and restore keep the shift and the turn away from the labels drawn next.
    cairo_save(cr);
    cairo_translate(cr, centreX, centreY);
    cairo_rotate(cr, angle);
    cairo_set_source_rgb(cr, tint.red, tint.green, tint.blue);
    // The origin now lies at the frame's centre, so an offset of minus half on both axes makes the
    // glyph turn about its own middle.
    cairo_mask_surface(cr, mask, -half, -half);
    cairo_restore(cr);
}

void StatusIconRenderer::drawLabel(cairo_t* cr, const StatusLabel& label, bool rightAligned) const {
    PangoContext* context = pango_cairo_create_context(cr);
    // Must match the settings of the measuring context, or the text drawn could differ in width
    // from the frame reserved for it.
    useLinearMetrics(context);
    PangoLayout* layout = makeLayout(context, label.runs, label.font);
    const StatusTextSize size = logicalSize(layout);
    const StatusRect& frame = label.frame;
    // A text 24 wide in a frame at x 10 and 30 wide starts at 10 + 30 - 24 = 16.
    const double x = rightAligned ? frame.x + frame.width - size.width : frame.x;
    // Centres the text vertically: 10 high in a frame of 12 leaves 1 above and 1 below.
    const double y = topOf(frame) + (frame.height - size.height) / 2;
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    g_object_unref(context);
}

CairoSurface StatusIconRenderer::renderGlyph(int pixels, const StatusColour& tint, double angle) const {
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels),
                         cairo_surface_destroy);
    // A separate cache from glyphMasks_: its key is the size of the whole square, while the mask
    // stored under it is smaller and has no device scale.
    auto cached = squareMasks_.find(pixels);
    if (cached == squareMasks_.end()) {
        // The glyph fills the square less a rim of one pixel in sixteen on each side.
        const int inner = std::max(1, pixels - 2 * std::max(1, pixels / 16));
        GdkPixbuf* glyph = gdk_pixbuf_new_from_resource_at_scale(kGlyphResource, inner, inner, TRUE, nullptr);
        // A new ARGB32 surface starts out transparent, so a missing glyph yields an empty image
        // rather than null.
        if (!glyph)
            return surface;
        cached = squareMasks_.emplace(pixels, CairoSurface(alphaMask(glyph, 1), cairo_surface_destroy)).first;
        g_object_unref(glyph);
    }
    cairo_surface_t* mask = cached->second.get();
    // Taken from the mask itself, because it is smaller than the square it is centred in.
    const double half = cairo_image_surface_get_width(mask) / 2.0;
    const StatusColour colour = resolved(tint);
    // How far the dark copies are shifted: 1 pixel up to size 24, then 2 at 48 and 4 at 96.
    const double rim = std::max(1.0, pixels / 24.0);
    cairo_t* cr = cairo_create(surface.get());
    cairo_translate(cr, pixels / 2.0, pixels / 2.0);
    cairo_rotate(cr, angle);
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.55);
    // Eight shifted copies form the outline. Where they overlap they add up: two layers at 0.55
    // cover about 0.80.
    for (const auto& [dx, dy] :
         {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}})
        cairo_mask_surface(cr, mask, -half + dx * rim, -half + dy * rim);
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    // The coloured glyph goes on last, over the dark copies, which leaves them visible only around
    // its edges.
    cairo_mask_surface(cr, mask, -half, -half);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}
