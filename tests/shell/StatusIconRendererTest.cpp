// The item's picture from real cairo and pango; every case is also saved for a look.
#include "tray/StatusIconRenderer.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Channels run from 0 to 1, with the alpha factor divided out of the colours so that they compare
// directly with a StatusColour.
struct Pixel {
    double red, green, blue, alpha;
};

Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
    // The stride counts bytes and may exceed four times the width, so the row is found on the byte
    // pointer before the cast to 32-bit pixels.
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const guint32 argb = reinterpret_cast<const guint32*>(row)[x];
    const double alpha = (argb >> 24) / 255.0;
    // Cairo stores colours multiplied by alpha: a red byte of 64 under an alpha byte of 128 is
    // 0.251 / 0.502, about half red. An alpha of 0 would divide by zero, so such a pixel reads as
    // black.
    auto channel = [&](int shift) { return alpha == 0 ? 0.0 : ((argb >> shift) & 0xFF) / 255.0 / alpha; };
    return {channel(16), channel(8), channel(0), alpha};
}

// Opaque pixels of about this colour, at x from `fromX` on.
int pixelsOfColour(cairo_surface_t* surface, const StatusColour& colour, int fromX = 0) {
    int count = 0;
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
        for (int x = fromX; x < cairo_image_surface_get_width(surface); ++x) {
            const Pixel p = pixelAt(surface, x, y);
            // The tolerance of 0.06 is about 15 steps of 255, and the alpha limit leaves out the
            // half-covered pixels at the edges of shapes.
            if (p.alpha > 0.9 && std::fabs(p.red - colour.red) < 0.06 &&
                std::fabs(p.green - colour.green) < 0.06 && std::fabs(p.blue - colour.blue) < 0.06)
                ++count;
        }
    return count;
}

// The rightmost and leftmost columns holding any ink.
std::pair<int, int> inkColumns(cairo_surface_t* surface) {
    // An image without ink gives {-1, -1}, which fails the left inset check in the test below.
    int first = -1, last = -1;
    for (int x = 0; x < cairo_image_surface_get_width(surface); ++x)
        for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
            if (pixelAt(surface, x, y).alpha > 0.05) {
                // Columns are visited left to right, so `first` is set once while `last` moves on
                // with each inked column; one inked pixel settles a column.
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// The expected colours are asked of temperatureColour, so a change of palette need not be repeated
// here.
const StatusColour kGreen = temperatureColour(50, false);
const StatusColour kAmber = temperatureColour(70, false);
const StatusColour kRed = temperatureColour(90, false);

TEST(StatusIconRenderer, DrawsEachStateInItsColoursWithinTheItemLength) {
    // Cairo does not create missing directories when it writes a PNG.
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const StatusIconRenderer renderer;
    VentrixSettings twoLine;
    VentrixSettings oneLine;
    oneLine.topbarTwoLine = false;
    VentrixSettings monochrome;
    monochrome.topbarMonochrome = true;
    // Each of these settings builds on the one before: textOnly is one line without the icon,
    // `nothing` also drops both readings, and iconOnly puts just the icon back.
    VentrixSettings textOnly = oneLine;
    textOnly.topbarShowIcon = false;
    VentrixSettings nothing = textOnly;
    nothing.topbarShowRpm = false;
    nothing.topbarShowTemp = false;
    VentrixSettings iconOnly = nothing;
    iconOnly.topbarShowIcon = true;
    const StatusDisplayValues cool{.latestRpm = 1850, .latestTempC = 48.6, .latestTempDisplay = 48.6};
    const StatusDisplayValues warm{.latestRpm = 3420, .latestTempC = 72, .latestTempDisplay = 72};
    // The reading is held twice, in Celsius and as displayed: 91 * 1.8 + 32 = 195.8.
    const StatusDisplayValues hot{
        .latestRpm = 6200, .latestTempC = 91, .latestTempDisplay = 195.8, .latestUnitStr = "°F"};
    const StatusDisplayValues fanless{.latestTempC = 66, .latestTempDisplay = 66, .latestIsFanless = true};
    const struct {
        const char* name;
        StatusDisplayValues values;
        VentrixSettings settings;
        StatusColour heat; // present in the picture; the other heat colours absent
        // When false, none of the three heat colours may appear and `heat` has no effect on the
        // result.
        bool coloured;
    } cases[] = {
        {"two-line-cool", cool, twoLine, kGreen, true},
        {"two-line-warm", warm, twoLine, kAmber, true},
        {"two-line-hot-fahrenheit", hot, twoLine, kRed, true},
        {"one-line-warm", warm, oneLine, kAmber, true},
        {"one-line-hot-text-only", hot, textOnly, kRed, true},
        {"fanless-two-line", fanless, twoLine, kAmber, true},
        {"monochrome-hot", hot, monochrome, kRed, false},
        {"nothing-shown-reads-ventrix", cool, nothing, kGreen, false},
        {"icon-only-cool", cool, iconOnly, kGreen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusItemDrawing drawing = layoutStatusItem(c.values, c.settings, renderer.measurer());
        const CairoSurface image = renderer.render(drawing, 0);
        cairo_surface_write_to_png(image.get(),
                                   (std::string(SCREENSHOT_DIR) + "/status-" + c.name + ".png").c_str());

        // The image has two pixels to each unit of the layout, rounded up: a length of 60.3 gives
        // 121 columns. The height is the same 44 pixels in every case.
        EXPECT_EQ(cairo_image_surface_get_width(image.get()),
                  static_cast<int>(std::ceil(drawing.length * 2)));
        EXPECT_EQ(cairo_image_surface_get_height(image.get()), 44);
        // All three colours are searched for, so a picture that mixes in a second heat colour
        // fails as surely as one that lacks its own.
        for (const StatusColour& heat : {kGreen, kAmber, kRed}) {
            const bool expected = c.coloured && heat == c.heat;
            EXPECT_EQ(pixelsOfColour(image.get(), heat) > 0, expected) << heat.red << " " << heat.green;
        }
        // Ink starts at the 4-point inset and ends before the 5-point right margin.
        const auto [first, last] = inkColumns(image.get());
        // The inset begins at pixel 8, and one pixel of leeway for soft edges makes the limit 7.
        // On the right, a length of 60 gives (60 - 5) * 2 + 2 = 112.
        EXPECT_GE(first, 4 * 2 - 1);
        EXPECT_LT(last, (drawing.length - 5) * 2 + 2);
    }
}

TEST(StatusIconRenderer, TheGlyphTurnsAboutItsCentre) {
    const StatusIconRenderer renderer;
    VentrixSettings iconOnly;
    iconOnly.topbarShowRpm = false;
    iconOnly.topbarShowTemp = false;
    // With both readings switched off the drawing is the glyph alone, so text that stays put
    // cannot hide or dilute the effect of the turn.
    const StatusItemDrawing drawing = layoutStatusItem({}, iconOnly, renderer.measurer());
    const CairoSurface still = renderer.render(drawing, 0);
    const CairoSurface turned = renderer.render(drawing, std::numbers::pi / 8);
    const CairoSurface quarter = renderer.render(drawing, std::numbers::pi / 2);
    cairo_surface_write_to_png(turned.get(), SCREENSHOT_DIR "/status-glyph-turned.png");
    // Only alpha is compared, summed over the left 48 columns and all 44 rows. pixelAt checks no
    // bounds, so both images must be at least that large.
    auto difference = [](cairo_surface_t* a, cairo_surface_t* b) {
        double sum = 0;
        for (int y = 0; y < 44; ++y)
            for (int x = 0; x < 48; ++x)
                sum += std::fabs(pixelAt(a, x, y).alpha - pixelAt(b, x, y).alpha);
        return sum;
    };
    const double turnedApart = difference(still.get(), turned.get());
    // Four blades: a quarter turn looks like no turn; an eighth of a half does not.
    EXPECT_GT(turnedApart, 20);
    // The limit is relative because smoothing may leave small differences even after a full blade
    // step: if the smaller turn differs by 100, the quarter turn must stay under 25.
    EXPECT_LT(difference(still.get(), quarter.get()), turnedApart / 4);
}

} // namespace
