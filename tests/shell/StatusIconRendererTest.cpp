// The item's picture from real cairo and pango; every case is also saved for a look.
#include "desktop/StatusItemLayout.h"
#include "tray/StatusIconRenderer.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Channels run from 0 to 1, with the alpha factor divided out of the colours so that they compare
// directly with a StatusColour.
struct Pixel {
    double red, green, blue, alpha;
};

Pixel pixelAt(cairo_surface_t* surface, int x, int y) {
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const std::uint32_t argb = reinterpret_cast<const std::uint32_t*>(row)[x];
    const double alpha = (argb >> 24) / 255.0;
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

// Pixels of the rim: dark and partly covering, around the tinted blades.
int darkRimPixels(cairo_surface_t* surface) {
    int count = 0;
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
            const Pixel p = pixelAt(surface, x, y);
            if (p.alpha > 0.2 && p.red < 0.2 && p.green < 0.2 && p.blue < 0.2)
                ++count;
        }
    return count;
}

// The expected colours are asked of temperatureColour, so a change of palette need not be repeated
// here.
const StatusColour kGreen = temperatureColour(50, false);
const StatusColour kAmber = temperatureColour(70, false);
const StatusColour kRed = temperatureColour(90, false);

// Each state's tint shows in the glyph at every size a host asks for, and no other state's does;
// the dark rim is there on a light panel as on a dark one.
TEST(StatusIconRenderer, TheGlyphTakesItsTintAtEverySize) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const StatusIconRenderer renderer;
    const StatusColour kMagenta = troubleColour();
    const StatusColour tints[] = {kGreen, kAmber, kRed, kMagenta};
    for (const int pixels : {16, 22, 24, 32, 44, 48, 64, 96})
        for (const StatusColour& tint : tints) {
            SCOPED_TRACE(std::to_string(pixels) + " px, " + std::to_string(tint.red));
            const CairoSurface image = renderer.renderGlyph(pixels, tint, 0);
            ASSERT_EQ(cairo_image_surface_get_width(image.get()), pixels);
            ASSERT_EQ(cairo_image_surface_get_height(image.get()), pixels);
            for (const StatusColour& other : tints)
                EXPECT_EQ(pixelsOfColour(image.get(), other) > 0, other == tint);
            const auto [first, last] = inkColumns(image.get());
            EXPECT_GE(first, 0) << "ink within the square";
            EXPECT_LT(last, pixels);
            EXPECT_GT(darkRimPixels(image.get()), 0) << "the rim";
            if (pixels == 48)
                cairo_surface_write_to_png(image.get(), (std::string(SCREENSHOT_DIR) + "/status-glyph-" +
                                                         std::to_string(static_cast<int>(tint.red * 100)) + ".png")
                                                            .c_str());
        }
}

TEST(StatusIconRenderer, TheGlyphTurnsAboutItsCentre) {
    const StatusIconRenderer renderer;
    const int size = 48;
    const CairoSurface still = renderer.renderGlyph(size, kGreen, 0);
    const CairoSurface turned = renderer.renderGlyph(size, kGreen, std::numbers::pi / 8);
    const CairoSurface quarter = renderer.renderGlyph(size, kGreen, std::numbers::pi / 2);
    cairo_surface_write_to_png(turned.get(), SCREENSHOT_DIR "/status-glyph-turned.png");
    auto difference = [&](cairo_surface_t* a, cairo_surface_t* b) {
        double sum = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                sum += std::fabs(pixelAt(a, x, y).alpha - pixelAt(b, x, y).alpha);
        return sum;
    };
    const double turnedApart = difference(still.get(), turned.get());
    // Four blades: a quarter turn looks like no turn; an eighth of a half does not.
    EXPECT_GT(turnedApart, 20);
    EXPECT_LT(difference(still.get(), quarter.get()), turnedApart / 4);
}

} // namespace
