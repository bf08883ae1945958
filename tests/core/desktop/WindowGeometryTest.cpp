/*
 * Writes window geometries to a state file and reads them back, then checks the opening size
 * against a table of screens. A stored size that is not strictly width, x, height gives no
 * geometry at all.
 */
#include "desktop/WindowGeometry.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowGeometry, KeptInTheStateFileBesideWhatElseItHolds) {
    TempFolder tmp;
    const StateFile state(DataFolder(tmp.file("Ventrix")));
    EXPECT_EQ(WindowGeometry::read(state), std::nullopt);
    // Stored before any geometry, so the check after the loop can show that saving one leaves
    // other keys alone.
    state.write("VentrixLastUpdateCheckDate", "2999-01-01T00:00:00Z");

    for (const WindowGeometry& kept :
         {WindowGeometry{{1200, 700}, true}, WindowGeometry{{760, 500}, false}}) {
        kept.write(state);
        EXPECT_EQ(WindowGeometry::read(state), kept);
    }
    EXPECT_EQ(state.read("VentrixLastUpdateCheckDate"), "2999-01-01T00:00:00Z");

    // Only the size is spoiled; the rest of the last saved geometry stays in the file and must not
    // rescue the read.
    for (const char* unreadable :
         {"", "wide", "1200", "1200x", "0x700", "-5x700", "1200x700x3", "1200 by 700"}) {
        state.write("VentrixWindowSize", unreadable);
        EXPECT_EQ(WindowGeometry::read(state), std::nullopt) << unreadable;
    }
}

TEST(WindowGeometry, TheOpeningSizeFitsTheScreenAndKeepsTheMinimum) {
    const WindowSize minimum{760, 500};
    // A work area of zero sets no limit, so 1040 by 680 opens as wanted.
    const struct {
        const char* description;
        WindowSize wanted;
        WindowSize workArea;
        WindowSize opens;
    } cases[] = {
        {"fits", {1040, 680}, {1920, 1050}, {1040, 680}},
        {"an 800x600 screen below a panel", {1040, 680}, {800, 572}, {800, 572}},
        {"kept on a larger screen", {1800, 1000}, {1366, 740}, {1366, 740}},
        {"smaller than the minimum", {300, 200}, {1920, 1050}, {760, 500}},
        {"no work area known", {1040, 680}, {0, 0}, {1040, 680}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fittedWindowSize(c.wanted, c.workArea, minimum), c.opens) << c.description;
}

} // namespace
