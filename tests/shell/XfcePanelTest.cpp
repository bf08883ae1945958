// The top-bar item in a real tray host: Debian's xfce4-panel with its default configuration
// (a 26-pixel panel, icon size 16) in a temporary XDG config folder, on the test's X server and
// private session bus. The panel draws what it makes of the item; screenshots of the panel and
// of the hover tooltip go to SCREENSHOT_DIR.
#include "PanelHost.h"
#include "TempFolder.h"
#include "VentrixProcess.h"
#include "X11Display.h"
#include "tray/TrayStatusItem.h"

#include <cairo.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPanelHeight = 27; // the default 26 pixels and the border

// A snapshot with one fan and one sensor, enough for a label and a tooltip with one line for each.
// The Fahrenheit figure is derived so that both scales agree: 83 °C gives 181.4.
StateSnapshot machine(std::int64_t rpm, double celsius) {
    StateSnapshot s;
    s.fans = {SnapshotFan{RawSMCFan{0, "Left Side", rpm, 1200, 6000, rpm, "Auto"}, rpm, "Automatic", ""}};
    s.sensors = {
        RawSMCSensor{"TC_AVG", "CPU Core (Average)", "CPU", "cpu", "flt ", celsius, celsius * 1.8 + 32}};
    return s;
}

// Asks the bus itself whether a service has taken its name. No reply counts as not owned, so a
// caller that polls just tries again.
bool nameOwned(GDBusConnection* bus, const char* name) {
    GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name));
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

// Keeps this process answering the panel's calls for a while.
void pump(std::chrono::milliseconds duration) {
    bool done = false;
    // The callback writes to a local of this function, so the wait below has to last until it has
    // fired. G_SOURCE_REMOVE makes it fire once, leaving no timer with a pointer to a dead
    // variable.
    g_timeout_add(
        static_cast<guint>(duration.count()),
        [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &done);
    runUntil([&] { return done; });
}

// Polls with pump between tries instead of sleeping, because the tray item lives in this process
// and must answer the panel while the test waits. The condition is tested before the clock, so it
// gets at least one try, and the limit can be overrun by a pause and the time the condition takes.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pump(200ms);
    }
    return true;
}

// Bounds with both edges included: left 10 and right 25 make a width of 16. The starting values
// are inverted so that the first matching pixel sets all four edges; until then right stays -1,
// which empty() tests, and width and height mean nothing.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool empty() const { return right < 0; }
};

// The pixels of a screenshot that match, within rows [fromRow, toRow).
Box pixelsWhere(const std::string& png, int fromRow, int toRow,
                const std::function<bool(int, int, int)>& matches) {
    Box box;
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    // A screenshot that is missing or unreadable leaves the box empty, so a polling caller takes
    // another one.
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int width = cairo_image_surface_get_width(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        // Keeps the scan inside the image when the caller asks for more rows than it has.
        toRow = std::min(toRow, cairo_image_surface_get_height(image));
        for (int y = fromRow; y < toRow; ++y)
            for (int x = 0; x < width; ++x) {
                // Cairo stores such a pixel as a native-endian 32-bit word with red in bits 16 to
                // 23, green in 8 to 15 and blue in 0 to 7. Rows are a stride apart, which may be
                // more than width times 4.
                const auto pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                if (matches((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)) {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
            }
    }
    cairo_surface_destroy(image);
    return box;
}

// Looks one level below /usr/lib, where Debian keeps a folder for each architecture, and otherwise
// returns the path without one, unchecked.
std::string xfconfDaemon() {
    for (const auto& entry : fs::directory_iterator("/usr/lib"))
        if (fs::exists(entry.path() / "xfce4/xfconf/xfconfd"))
            return (entry.path() / "xfce4/xfconf/xfconfd").string();
    return "/usr/lib/xfce4/xfconf/xfconfd";
}

// Gives each test its own settings daemon and panel over a fresh home folder. The tray item is
// created by the test in this process, and the panel finds it over the session bus they share.
class XfcePanelTest : public testing::Test {
  protected:
    void SetUp() override {
        panel_ = panelConnection();
        ASSERT_TRUE(panel_) << "needs a session bus: run under dbus-run-session";
        ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X server: run under xvfb-run";
        // The daemon looks for a channel's settings under XDG_CONFIG_HOME in a file named after
        // the channel. The default layout has to be there before the panel starts and asks for it.
        const std::string channels = home_.file("config/xfce4/xfconf/xfce-perchannel-xml");
        fs::create_directories(channels);
        fs::copy_file("/etc/xdg/xfce4/panel/default.xml", channels + "/xfce4-panel.xml");
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        const auto inherited = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value ? value : "");
        };
        const VentrixProcess::Environment environment{
            {"HOME", home_.path()},
            {"PATH", inherited("PATH")},
            {"DISPLAY", inherited("DISPLAY")},
            {"XAUTHORITY", inherited("XAUTHORITY")},
            {"DBUS_SESSION_BUS_ADDRESS", inherited("DBUS_SESSION_BUS_ADDRESS")},
            {"XDG_CONFIG_HOME", home_.file("config")},
            {"XDG_CACHE_HOME", home_.file("cache")},
            {"NO_AT_BRIDGE", "1"}};
        // Ours, before the bus would start one without the temporary folder.
        xfconf_ = std::make_unique<VentrixProcess>(xfconfDaemon(), std::vector<std::string>{}, environment);
        // The panel reads its settings through this name, so it is started only once the name is
        // taken.
        ASSERT_TRUE(waitFor([&] { return nameOwned(panel_, "org.xfce.Xfconf"); }, 30s)) << xfconf_->err();
        // No window manager runs on the test's display.
        xfcePanel_ = std::make_unique<VentrixProcess>(
            "/usr/bin/xfce4-panel", std::vector<std::string>{"--disable-wm-check"}, environment);
        // The item registers with this watcher, so a test body can begin only when the panel
        // provides it.
        ASSERT_TRUE(waitFor([&] { return nameOwned(panel_, "org.kde.StatusNotifierWatcher"); }, 90s))
            << xfcePanel_->err();
        fs::create_directories(SCREENSHOT_DIR);
    }
    // Runs even when an assertion in SetUp failed, so each of these members may still be null.
    void TearDown() override {
        if (xfcePanel_) {
            // Asked to quit, the panel ends its plugin processes too.
            xfcePanel_->signal(SIGTERM);
            xfcePanel_->waitForExit(10s);
        }
        // The panel goes before the daemon that serves its settings. Destroying either one kills
        // it if it is still running.
        xfcePanel_.reset();
        xfconf_.reset();
        if (panel_)
            g_object_unref(panel_);
    }

    TempFolder home_;
    GDBusConnection* panel_ = nullptr;
    std::unique_ptr<VentrixProcess> xfconf_;
    std::unique_ptr<VentrixProcess> xfcePanel_;
};

// Follows one hot reading from the snapshot to the screen: registration with the panel, the drawn
// glyph, the tooltip on hover, then the same texts as bus properties.
TEST_F(XfcePanelTest, ThePanelShowsALegibleGlyphAndTheReadingsOnHover) {
    GSimpleActionGroup* actions = g_simple_action_group_new();
    PublishedSettings published;
    TrayStatusItem item(G_ACTION_GROUP(actions), published.settings, false);
    item.update(machine(2150, 83), published);
    // Waiting also runs the main loop, which the registration needs to complete.
    ASSERT_TRUE(waitFor([&] { return item.isRegistered(); }, 30s));

    // The panel's own watcher lists the item.
    GVariant* registered = call(
        panel_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
    ASSERT_TRUE(registered);
    gchar* listed = g_variant_print(registered, FALSE);
    // Searches the printed list for the bus name, so the exact form of an entry does not matter.
    EXPECT_NE(std::string(listed).find(item.busName()), std::string::npos) << listed;
    g_free(listed);
    g_variant_unref(registered);

    // The red glyph of 83 °C, drawn by the panel at its icon size: a square, not a smudge.
    const std::string panelShot = std::string(SCREENSHOT_DIR) + "/xfce-panel.png";
    // Loose bounds, so that the blended pixels at the glyph's edges may count as well.
    const auto red = [](int r, int g, int b) { return r > 200 && g < 150 && b < 150; };
    Box glyph;
    // The panel draws in its own time, so each try takes a new screenshot. Twelve pixels of width
    // rule out a few stray red ones. This is an assertion because the hover below aims at the box
    // found here.
    ASSERT_TRUE(waitFor(
        [&] {
            X11Display::screenshot(panelShot);
            glyph = pixelsWhere(panelShot, 0, kPanelHeight, red);
            return !glyph.empty() && glyph.width() >= 12;
        },
        30s))
        << "no glyph in the panel: " << panelShot;
    EXPECT_GE(glyph.height(), 12);
    // Allows three pixels of difference: 16x14 passes, 16x12 does not.
    EXPECT_LE(std::abs(glyph.width() - glyph.height()), 3) << glyph.width() << "x" << glyph.height();

    // Hovering shows the readings in a tooltip just below the item (the screen there was black).
    const std::string hoverShot = std::string(SCREENSHOT_DIR) + "/xfce-panel-tooltip.png";
    const int x = (glyph.left + glyph.right) / 2;
    const int y = (glyph.top + glyph.bottom) / 2;
    const auto hover = [](int atX, int atY) {
        std::system(("xdotool mousemove " + std::to_string(atX) + " " + std::to_string(atY)).c_str());
    };
    // Starts 40 pixels to the left and gives the panel a moment, so that the second move brings
    // the pointer onto the item from outside.
    hover(x - 40, y);
    pump(300ms);
    hover(x, y);
    Box tooltip;
    EXPECT_TRUE(waitFor(
        [&] {
            X11Display::screenshot(hoverShot);
            // Rows 29 to 146, starting two below the panel so that its own edge is not taken for
            // the tooltip.
            tooltip = pixelsWhere(hoverShot, kPanelHeight + 2, kPanelHeight + 120,
                                  [](int r, int g, int b) { return r + g + b > 150; });
            // The box must be wider than 100 pixels, begin left of the glyph's right edge and end
            // no more than 400 pixels left of the glyph, which allows for a tooltip shifted
            // sideways.
            return !tooltip.empty() && tooltip.width() > 100 && tooltip.left < glyph.right &&
                   tooltip.right > glyph.left - 400;
        },
        30s))
        << "no tooltip: " << hoverShot;

    // What the panel read, read back over the bus.
    GVariant* label = itemProperty(panel_, item.busName(), "XAyatanaLabel");
    ASSERT_TRUE(label);
    EXPECT_STREQ(g_variant_get_string(label, nullptr), "2,150 RPM  83°C");
    g_variant_unref(label);
    GVariant* toolTip = itemProperty(panel_, item.busName(), "ToolTip");
    ASSERT_TRUE(toolTip);
    const char* title = nullptr;
    const char* description = nullptr;
    // The & formats lend pointers into toolTip, so the strings are compared before it is released.
    // The null arguments skip the icon name and the pixmaps.
    g_variant_get(toolTip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
    EXPECT_STREQ(title, "Ventrix");
    // The preset's name stands between Unicode isolate marks, which keep its writing direction
    // from affecting the text around it.
    EXPECT_STREQ(description,
                 "Left Side: 2,150 RPM\nCPU Core (Average): 83 °C\nPreset: \u2068Automatic\u2069");
    g_variant_unref(toolTip);
    g_object_unref(actions);
}

// Xfce's panel draws no label: with "Show Icon" off the glyph stays, or the item could not be found.
TEST_F(XfcePanelTest, WithShowIconOffTheGlyphStaysOnAPanelThatDrawsNoLabel) {
    GSimpleActionGroup* actions = g_simple_action_group_new();
    PublishedSettings published;
    // Set before the item is built, so the item never sees the setting on.
    published.settings.topbarShowIcon = false;
    TrayStatusItem item(G_ACTION_GROUP(actions), published.settings, false);
    item.update(machine(2150, 83), published);
    ASSERT_TRUE(waitFor([&] { return item.isRegistered(); }, 30s));
    GVariant* label = itemProperty(panel_, item.busName(), "XAyatanaLabel");
    ASSERT_TRUE(label);
    EXPECT_STREQ(g_variant_get_string(label, nullptr), "2,150 RPM  83°C")
        << "a label the panel does not draw";
    g_variant_unref(label);

    const std::string panelShot = std::string(SCREENSHOT_DIR) + "/xfce-panel-no-icon-setting.png";
    const auto red = [](int r, int g, int b) { return r > 200 && g < 150 && b < 150; };
    // An expectation is enough here: nothing later uses the box, and the actions are still
    // released after a failure.
    EXPECT_TRUE(waitFor(
        [&] {
            X11Display::screenshot(panelShot);
            const Box glyph = pixelsWhere(panelShot, 0, kPanelHeight, red);
            return !glyph.empty() && glyph.width() >= 12;
        },
        30s))
        << "no glyph in the panel: " << panelShot;
    g_object_unref(actions);
}

// A stopped fan under an engaged failsafe: the glyph takes the trouble colour, not the red of
// heat, and the tooltip says the trouble before the readings.
TEST_F(XfcePanelTest, TroubleShowsFirstAndInAColourOfItsOwn) {
    GSimpleActionGroup* actions = g_simple_action_group_new();
    PublishedSettings published;
    TrayStatusItem item(G_ACTION_GROUP(actions), published.settings, false);
    // 99 °C is hotter than the reading that gives a red glyph in the first test, so heat and
    // trouble compete for the colour.
    StateSnapshot troubled = machine(0, 99);
    troubled.failsafeEngaged = true;
    troubled.fans[0].health = FanHealth::stalled;
    item.update(troubled, published);
    ASSERT_TRUE(waitFor([&] { return item.isRegistered(); }, 30s));

    const std::string panelShot = std::string(SCREENSHOT_DIR) + "/xfce-panel-trouble.png";
    // Shares no pixel with the red test of the other cases: that one needs blue below 150, this
    // one above 180.
    const auto magenta = [](int r, int g, int b) { return r > 180 && g < 130 && b > 180; };
    Box glyph;
    EXPECT_TRUE(waitFor(
        [&] {
            X11Display::screenshot(panelShot);
            glyph = pixelsWhere(panelShot, 0, kPanelHeight, magenta);
            return !glyph.empty() && glyph.width() >= 12;
        },
        30s))
        << "no trouble-coloured glyph in the panel: " << panelShot;

    GVariant* toolTip = itemProperty(panel_, item.busName(), "ToolTip");
    ASSERT_TRUE(toolTip);
    const char* description = nullptr;
    g_variant_get(toolTip, "(&s@a(iiay)&s&s)", nullptr, nullptr, nullptr, &description);
    // rfind with position 0 matches only at the start and returns 0 there, so this checks the
    // first three lines and their order and leaves the rest open.
    EXPECT_EQ(
        std::string(description).rfind("Failsafe active\nLeft Side not spinning\nLeft Side: 0 RPM\n", 0), 0u)
        << description;
    g_variant_unref(toolTip);
    GVariant* label = itemProperty(panel_, item.busName(), "XAyatanaLabel");
    ASSERT_TRUE(label);
    // The label, too, must begin with the failsafe; what follows is not checked.
    EXPECT_EQ(std::string(g_variant_get_string(label, nullptr)).rfind("Failsafe active", 0), 0u);
    g_variant_unref(label);
    g_object_unref(actions);
}

} // namespace
