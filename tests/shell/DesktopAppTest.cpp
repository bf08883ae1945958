// The desktop application end to end: the real ventrix, WebKitGTK and fanwarden on a simulated
// Mac, under the test's X display and private session bus.
#include "ApplicationBus.h"
#include "DesktopSandbox.h"
#include "FakeNotificationService.h"
#include "MachineText.h"
#include "PanelHost.h"
#include "ProcessStat.h"
#include "X11Display.h"

#include <algorithm>
#include <cairo.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <thread>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 30s;
// The sandbox's Mac is the simulated one in its machine.smc, and the title says so.
const std::string kWindowTitle = "Ventrix - Thermal & Fan Controller (MacBookPro16,1) - Simulated: machine";
const std::string kWindowPattern =
    "^Ventrix - Thermal & Fan Controller \\(MacBookPro16,1\\) - Simulated: machine$";
// Full Blast on the simulated MacBook Pro: both fans forced at their maximum.
const std::map<std::string, std::string> kFullBlast = {
    {"F0Md", "01"}, {"F1Md", "01"}, {"F0Tg", "57c0"}, {"F1Tg", "5108"}};

// Parsing runs with exceptions off, so text that is not JSON gives a discarded value, which is not
// an object and becomes {}. Callers can then use value() and contains() on any result while a file
// is still missing or half written. They pass a default that differs from the value they hope for
// where an absent key must not count as success.
json jsonFile(const std::string& path) {
    json value = json::parse(readText(path), nullptr, false);
    return value.is_object() ? value : json::object();
}

// Looks through everything printed since launch, so a line from an earlier step satisfies it too.
// Use it for text that occurs for one reason only; where the same line is expected twice, search
// from a remembered offset, as the edit key test does.
bool logged(VentrixProcess& ventrix, const std::string& text, std::chrono::seconds limit = kLimit) {
    return ventrix.waitForOutput([&](const std::string& out) { return out.find(text) != std::string::npos; },
                                 limit);
}

// The same for standard error, where --verbose says what the application does.
bool said(VentrixProcess& ventrix, const std::string& text, std::chrono::seconds limit = kLimit) {
    return ventrix.waitForOutput([&](const std::string&) { return ventrix.err().find(text) != std::string::npos; },
                                 limit);
}

// The simulated Mac is a text file that the engine changes, so it is read again on each try. Name
// every key that matters, since the check is about the keys passed in and says nothing of the
// others.
bool machineShows(const DesktopSandbox& sandbox, const std::map<std::string, std::string>& keys) {
    return eventually([&] { return machineHas(readText(sandbox.machinePath()), keys); }, kLimit);
}

// Waits for a window to be shown and returns the first match, or an empty string once the limit
// has passed. The result of the wait itself is dropped because the empty string already tells it,
// so callers check for empty before they send keys.
std::string visibleWindow(const std::string& pattern) {
    std::string window;
    eventually(
        [&] {
            // The second argument leaves out windows that exist but are hidden. Without it a
            // minimized start or the hide action could not be told from a shown window.
            const auto windows = X11Display::windowsNamed(pattern, true);
            window = windows.empty() ? "" : windows.front();
            return !window.empty();
        },
        kLimit);
    return window;
}

// Also true when the window was never there, so it proves a closing only if the caller has seen
// the window first.
bool noVisibleWindow(const std::string& pattern) {
    return eventually([&] { return X11Display::windowsNamed(pattern, true).empty(); }, kLimit);
}

// The normal end of a test: SIGTERM has to lead to an orderly exit with status 0. A process that
// dies of a signal is reported as the negative signal number, as with -SIGKILL below, so a crash
// during shutdown fails here as well.
void stop(VentrixProcess& ventrix) {
    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

// The mean of red, green and blue over rows [fromRow, toRow) of a PNG; -1 when it cannot be read.
double meanBrightness(const std::string& png, int fromRow, int toRow) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    double sum = -1;
    long count = 0;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        sum = 0;
        const int width = cairo_image_surface_get_width(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        toRow = std::min(toRow, cairo_image_surface_get_height(image));
        for (int y = fromRow; y < toRow; ++y)
            for (int x = 0; x < width; ++x, ++count) {
                const auto pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                sum += (((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF)) / 3.0;
            }
    }
    cairo_surface_destroy(image);
    return count > 0 ? sum / count : -1;
}

// The box around the pixels of a PNG that match; right < 0 when none does.
struct PixelBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
PixelBox pixelsWhere(const std::string& png, const std::function<bool(int, int, int)>& matches) {
    PixelBox box;
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        for (int y = 0; y < cairo_image_surface_get_height(image); ++y)
            for (int x = 0; x < cairo_image_surface_get_width(image); ++x) {
                const auto pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                if (matches((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)) {
                    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                           std::max(box.bottom, y)};
                }
            }
    }
    cairo_surface_destroy(image);
    return box;
}

// How many pixels differ between the same rectangle of two PNGs of one size; -1 when they cannot be compared.
long differingPixels(const std::string& first, const std::string& second, int left, int top, int right, int bottom) {
    cairo_surface_t* a = cairo_image_surface_create_from_png(first.c_str());
    cairo_surface_t* b = cairo_image_surface_create_from_png(second.c_str());
    long differing = -1;
    if (cairo_surface_status(a) == CAIRO_STATUS_SUCCESS && cairo_surface_status(b) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(a) == cairo_image_surface_get_width(b) &&
        cairo_image_surface_get_height(a) == cairo_image_surface_get_height(b) &&
        bottom <= cairo_image_surface_get_height(a) && right <= cairo_image_surface_get_width(a)) {
        differing = 0;
        const auto pixel = [](cairo_surface_t* image, int x, int y) {
            return *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                      y * cairo_image_surface_get_stride(image) + x * 4);
        };
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                differing += pixel(a, x, y) != pixel(b, x, y);
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return differing;
}

// The web processes the application started.
std::vector<pid_t> webProcessesOf(pid_t parent) {
    return childrenNamed(parent, "WebKitWebProces");
}

// Creates the folder on each call, which does nothing when it exists, so any test can be run alone
// and still save its picture. The name is given without the extension.
std::string screenshotPath(const std::string& name) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    return std::string(SCREENSHOT_DIR) + "/" + name + ".png";
}

TEST(DesktopApp, LaunchPushesTheStateAfterLoadAndTitlesAndThemesTheWindowFromEachSnapshot) {
    DesktopSandbox sandbox;
    // The menu hooks of the page change the theme, so each change follows a known state.
    sandbox.writePageCase(R"(
        window.openSettingsModal = () => { log("hook settings"); post({action: "updateSettings", payload: {theme: "light"}}); };
        window.openCreatePresetFromMenu = () => { log("hook new-preset"); post({action: "updateSettings", payload: {theme: "midnight"}}); };
        log("simulated " + window.ventrixSimulatedMachine);
    )");
    auto ventrix = sandbox.launch();
    // The page learns, before its first state, which simulated Mac it shows.
    ASSERT_TRUE(logged(*ventrix, "simulated machine")) << ventrix->err();
    ASSERT_TRUE(logged(
        *ventrix,
        R"(state {"push":1,"hw_model":"MacBookPro16,1","active_preset":"Automatic","theme":"graphite","fans":2})"))
        << ventrix->out() << ventrix->err();
    const std::string window = visibleWindow(kWindowPattern);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(X11Display::property(window, "_NET_WM_NAME"), "\"" + kWindowTitle + "\"");
    EXPECT_EQ(X11Display::property(window, "_GTK_THEME_VARIANT"), "\"dark\"");
    // Task bars that go by WM_CLASS tie the window to its launcher through StartupWMClass.
    const std::string entry =
        readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/com.halvane.Ventrix.desktop.in");
    const size_t key = entry.find("\nStartupWMClass=");
    ASSERT_NE(key, std::string::npos);
    const std::string startupClass = entry.substr(key + 16, entry.find('\n', key + 1) - key - 16);
    EXPECT_EQ(X11Display::property(window, "WM_CLASS"), "\"ventrix\", \"" + startupClass + "\"");

    struct Step {
        const char* action;
        const char* pageLog;
        const char* variant;
    };
    for (const Step& step :
         {Step{"settings", "hook settings", ""}, Step{"new-custom-preset", "hook new-preset", "\"dark\""}}) {
        SCOPED_TRACE(step.action);
        ApplicationBus::activate(step.action);
        EXPECT_TRUE(logged(*ventrix, step.pageLog));
        EXPECT_TRUE(eventually(
            [&] {
                const std::string variant = X11Display::property(window, "_GTK_THEME_VARIANT");
                return std::string(step.variant).empty() ? variant != "\"dark\"" : variant == step.variant;
            },
            kLimit));
    }
    // GTK sets the variant from the desktop's preference whenever the window maps again; the
    // dashboard's comes back without a change of theme.
    ApplicationBus::activate("hide");
    ASSERT_TRUE(noVisibleWindow(kWindowPattern));
    ApplicationBus::activate("show-window");
    ASSERT_EQ(visibleWindow(kWindowPattern), window);
    EXPECT_TRUE(eventually([&] { return X11Display::property(window, "_GTK_THEME_VARIANT") == "\"dark\""; },
                           kLimit))
        << X11Display::property(window, "_GTK_THEME_VARIANT");
    stop(*ventrix);
}

// Each case is one message with its own sandbox and its own launch, so settings, presets and fan
// state left by one message cannot make the next one pass.
TEST(DesktopApp, EachPageMessageBecomesItsBridgeOperation) {
    struct Case {
        const char* name;
        const char* settings;
        const char* presets;
        // Runs in the page once the first state has arrived.
        const char* script;
        // Does its own waiting and returns the final verdict. It gets the sandbox rather than the
        // process because the effects are judged by the files and the simulated machine, not by
        // what the application prints.
        std::function<bool(const DesktopSandbox&)> done;
    };
    const auto settingsOf = [](const DesktopSandbox& sandbox) {
        return jsonFile(sandbox.configFolder() + "/settings.json");
    };
    const auto presetsOf = [](const DesktopSandbox& sandbox) {
        return jsonFile(sandbox.configFolder() + "/presets.json");
    };
    const Case cases[] = {
        {"activatePreset", "{}", "{}",
         R"(post({action: "activatePreset", payload: {preset: "Full Blast"}});)",
         [&](const DesktopSandbox& sandbox) {
             // Both halves are needed: the fans must be forced on the machine, and the choice must
             // be saved so that the next launch finds it.
             return machineShows(sandbox, kFullBlast) &&
                    eventually([&] { return settingsOf(sandbox).value("active_preset", "") == "Full Blast"; },
                               kLimit);
         }},
        {"setFan", "{}", "{}",
         R"(post({action: "setFan", payload: {index: 1, mode: "Constant", rpm: 3000}});)",
         [&](const DesktopSandbox& sandbox) {
             // The target is stored as four times the speed in hexadecimal: 3000 * 4 = 12000 =
             // 0x2ee0. Fan 1 is used here and fan 0 in the set-fan action test, so a fixed index
             // would show.
             return machineShows(sandbox, {{"F1Md", "01"}, {"F1Tg", "2ee0"}});
         }},
        {"savePreset", "{}", "{}", R"(post({action: "savePreset", payload: {name: "Quiet"}});)",
         [&](const DesktopSandbox& sandbox) {
             return eventually([&] { return presetsOf(sandbox).contains("Quiet"); }, kLimit);
         }},
        {"deletePreset", "{}", R"({"Old": {"0": {"mode": "Auto"}}, "Keep": {"0": {"mode": "Auto"}}})",
         R"(post({action: "deletePreset", payload: {name: "Old"}});)",
         [&](const DesktopSandbox& sandbox) {
             // The wait is on the deletion; "Keep" is then read from the file afresh, which shows
             // that only the named preset was removed.
             return eventually([&] { return !presetsOf(sandbox).contains("Old"); }, kLimit) &&
                    presetsOf(sandbox).contains("Keep");
         }},
        {"updateSettings", "{}", "{}",
         R"(post({action: "updateSettings", payload: {use_fahrenheit: true}});)",
         [&](const DesktopSandbox& sandbox) {
             return eventually([&] { return settingsOf(sandbox).value("use_fahrenheit", false); }, kLimit);
         }},
        {"resetDefaults", R"({"theme": "light", "use_fahrenheit": true})", "{}",
         R"(post({action: "resetDefaults"});)",
         [&](const DesktopSandbox& sandbox) {
             // The default passed for use_fahrenheit is true, the value before the reset, so the
             // case passes only if the file says false. A settings file that merely lost the key
             // would fail.
             return eventually([&] { return settingsOf(sandbox).value("theme", "") == "graphite"; },
                               kLimit) &&
                    !settingsOf(sandbox).value("use_fahrenheit", true);
         }},
        // Malformed messages do nothing; the saved marker shows every earlier message was handled.
        {"malformed", "{}", "{}", R"(
            post("activatePreset");
            post({action: "activatePreset"});
            post({action: "activatePreset", payload: {preset: 2}});
            post({action: "activatePreset", payload: "Full Blast"});
            post({action: "ActivatePreset", payload: {preset: "Full Blast"}});
            post({action: "updateSettings", payload: 5});
            post({payload: {preset: "Full Blast"}});
            post({action: "savePreset", payload: {name: "marker"}});)",
         [&](const DesktopSandbox& sandbox) {
             // Messages are handled in the order they were posted, so once the marker is saved the
             // malformed ones before it have had their chance. The checks after it can then be
             // made once, without waiting for something that should not happen.
             return eventually([&] { return presetsOf(sandbox).contains("marker"); }, kLimit) &&
                    // Saved from the rules in force: no preset was applied before it.
                    presetsOf(sandbox)["marker"]["0"].value("mode", "") == "Auto" &&
                    !settingsOf(sandbox).value("use_fahrenheit", true) &&
                    keyData(readText(sandbox.machinePath()), "F0Md") == "00";
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        DesktopSandbox sandbox;
        sandbox.saveSettings(test.settings);
        sandbox.savePresets(test.presets);
        // The script is wrapped in the first-state hook, so no message is posted before the page
        // has received a state. Settings, presets and page are all written before the launch
        // because the application reads them as it starts.
        sandbox.writePageCase(std::string("window.onFirstState = () => {") + test.script + "};");
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->out() << ventrix->err();
        // On failure both files and the page's log are printed, which shows whether a message was
        // lost, refused or saved with other content.
        EXPECT_TRUE(test.done(sandbox))
            << readText(sandbox.configFolder() + "/settings.json")
            << readText(sandbox.configFolder() + "/presets.json") << ventrix->out();
        stop(*ventrix);
    }
}

// Drives the dialogs by keyboard alone and judges them by what the page's script gets back. The
// same confirm question is asked twice so that both answers, true and false, are covered.
TEST(DesktopApp, PageAlertAndConfirmAreModalVentrixDialogsAndPromptsGetNone) {
    DesktopSandbox sandbox;
    // alert and confirm stop the page's script until they are answered. The zero timeout lets the
    // handler of the first state return before the first dialog opens, so the test can see that
    // state logged and knows the page is up.
    sandbox.writePageCase(R"(
        window.onFirstState = () => setTimeout(() => {
            alert("Fan 1 did not respond.");
            log("alert returned");
            log("confirm " + confirm("Apply this curve to every fan?"));
            log("confirm " + confirm("Apply this curve to every fan?"));
            log("prompt " + prompt("Preset name?"));
        }, 0);
    )");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->out() << ventrix->err();

    struct Answer {
        const char* key;
        const char* pageLog;
    };
    bool first = true;
    // The answers follow the order in which the script asks. An alert has no result, so its return
    // is all that can be logged; for a confirm, Return must give true and Escape false.
    for (const Answer& answer : {Answer{"Return", "alert returned"}, Answer{"Return", "confirm true"},
                                 Answer{"Escape", "confirm false"}}) {
        SCOPED_TRACE(answer.pageLog);
        // Both anchors are needed: the main window's title starts with the same word, and an open
        // pattern would send the key there.
        const std::string dialog = visibleWindow("^Ventrix$");
        ASSERT_FALSE(dialog.empty());
        if (first)
            X11Display::screenshot(screenshotPath("page-alert"));
        first = false;
        X11Display::pressKeys(dialog, answer.key);
        EXPECT_TRUE(logged(*ventrix, answer.pageLog)) << ventrix->out();
    }
    // prompt has to return null by itself. Were a dialog shown for it, nothing here would answer
    // it and this line would never be logged.
    EXPECT_TRUE(logged(*ventrix, "prompt null")) << ventrix->out();
    // Checked once, without waiting: the script is past its last question when "prompt null"
    // appears, so a dialog still visible now is one too many.
    EXPECT_TRUE(X11Display::windowsNamed("^Ventrix$", true).empty());
    stop(*ventrix);
}

// The text area is added by the test's page case and logs its whole value on each input event, so
// the effect of a key can be read without looking into the page.
TEST(DesktopApp, EditKeysWorkOnTheDashboardText) {
    DesktopSandbox sandbox;
    sandbox.writePageCase(R"(
        window.onFirstState = () => {
            const field = document.createElement("textarea");
            field.value = "fan curve";
            document.body.appendChild(field);
            field.addEventListener("input", () => log("field " + JSON.stringify(field.value)));
            field.focus();
            log("field ready");
        };
    )");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, "field ready")) << ventrix->err();
    const std::string window = visibleWindow(kWindowPattern);
    struct Step {
        const char* keys;
        const char* pageLog;
    };
    // Each step builds on the one before: the cut empties the field and fills the clipboard, the
    // paste needs that clipboard, and the undo takes the paste back. Reordering them changes the
    // expected values.
    for (const Step& step : {Step{"ctrl+a ctrl+x", R"(field "")"}, Step{"ctrl+v", R"(field "fan curve")"},
                             Step{"ctrl+z", R"(field "")"}}) {
        SCOPED_TRACE(step.keys);
        // The first and the last step expect the same line, an empty field. Searching only behind
        // this offset keeps the last step from passing on the line the first one left.
        const size_t seen = ventrix->out().size();
        X11Display::pressKeys(window, step.keys);
        EXPECT_TRUE(ventrix->waitForOutput(
            [&](const std::string& out) { return out.find(step.pageLog, seen) != std::string::npos; },
            kLimit))
            << ventrix->out().substr(seen);
    }
    stop(*ventrix);
}

TEST(DesktopApp, RestoreDefaultsAsksFirstAndCancelChangesNothing) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"theme": "light", "use_fahrenheit": true})");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    // The empty default is neither theme name, so a missing file or key counts as neither kept nor
    // reset.
    const auto theme = [&] { return jsonFile(sandbox.configFolder() + "/settings.json").value("theme", ""); };

    // An ASSERT inside this lambda leaves the lambda only, and the test goes on with its later
    // checks. It also waits for the dialog to go, so the second call cannot pick up the window of
    // the first.
    const auto answer = [&](const char* key) {
        ApplicationBus::activate("restore-defaults");
        const std::string dialog = visibleWindow("^Ventrix$");
        ASSERT_FALSE(dialog.empty());
        X11Display::screenshot(screenshotPath("restore-defaults"));
        X11Display::pressKeys(dialog, key);
        ASSERT_TRUE(noVisibleWindow("^Ventrix$"));
    };
    answer("Escape");
    // A preset applied after the answer runs after any reset it caused.
    ApplicationBus::activate("active-preset", "Full Blast");
    ASSERT_TRUE(machineShows(sandbox, kFullBlast));
    // Checked once, since the preset that came after the answer has already reached the machine.
    // The saved theme started as light, so a reset would show here as graphite.
    EXPECT_EQ(theme(), "light");

    // The same dialog accepted: the theme returns to its default and the preset applied in between
    // is undone, so both fans must leave forced mode as well.
    answer("Return");
    EXPECT_TRUE(eventually([&] { return theme() == "graphite"; }, kLimit));
    EXPECT_TRUE(machineShows(sandbox, {{"F0Md", "00"}, {"F1Md", "00"}}));
    stop(*ventrix);
}

TEST(DesktopApp, SecondLaunchPresentsTheRunningWindowAndExitsWithoutTouchingTheFans) {
    DesktopSandbox sandbox(DesktopSandbox::shippedPage());
    auto first = sandbox.launch({"--verbose"});
    ASSERT_FALSE(visibleWindow(kWindowPattern).empty()) << first->err();
    ASSERT_TRUE(eventually(ApplicationBus::isRunning, kLimit));

    ApplicationBus::activate("hide");
    ASSERT_TRUE(noVisibleWindow(kWindowPattern));
    const auto releases = [&] {
        const auto commands = sandbox.engineCommands();
        return std::count(commands.begin(), commands.end(), "--set-all-auto");
    };
    // Launching under "Automatic" hands every fan back once.
    ASSERT_TRUE(eventually([&] { return releases() == 1; }, kLimit));

    auto second = sandbox.launch();
    EXPECT_EQ(second->waitForExit(kLimit), 0) << second->err();
    EXPECT_EQ(releases(), 1) << "the second process forced nothing and releases nothing";
    EXPECT_FALSE(visibleWindow(kWindowPattern).empty());
    EXPECT_EQ(X11Display::windowsNamed("^Ventrix - Thermal").size(), 1u);
    EXPECT_TRUE(ApplicationBus::isRunning());
    // Two poll lines: the shipped page has had its states by now.
    const auto twoPolls = [](const std::string& out) {
        return std::count(out.begin(), out.end(), '\n') >= 2;
    };
    EXPECT_TRUE(first->waitForOutput(twoPolls, kLimit));
    X11Display::screenshot(screenshotPath("dashboard"));
    stop(*first);
}

// Each way to quit starts from forced fans, so a missing release would be seen on the machine. The
// ways differ only in how the request arrives; the engine runs that follow have to be the same.
TEST(DesktopApp, QuitHandsEveryFanBackTwiceWithNoWriteAfterTheFirstRelease) {
    const std::vector<std::pair<const char*, std::function<void(VentrixProcess&)>>> ways = {
        {"Quit action", [](VentrixProcess&) { ApplicationBus::activate("quit"); }},
        {"Ctrl+Q", [](VentrixProcess&) { X11Display::pressKeys(visibleWindow(kWindowPattern), "ctrl+q"); }},
        {"SIGINT", [](VentrixProcess& ventrix) { ventrix.signal(SIGINT); }},
        {"SIGTERM", [](VentrixProcess& ventrix) { ventrix.signal(SIGTERM); }},
    };
    for (const auto& [name, quit] : ways) {
        SCOPED_TRACE(name);
        DesktopSandbox sandbox;
        sandbox.saveSettings(R"({"active_preset": "Full Blast"})");
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(machineShows(sandbox, kFullBlast)) << ventrix->err();
        // The Quit action goes over the bus, where nobody would take it before the application has
        // its name.
        ASSERT_TRUE(eventually(ApplicationBus::isRunning, kLimit));
        quit(*ventrix);
        EXPECT_EQ(ventrix->waitForExit(kLimit), 0) << ventrix->err();

        const std::string machine = readText(sandbox.machinePath());
        EXPECT_EQ(keyData(machine, "F0Md"), "00");
        EXPECT_EQ(keyData(machine, "F1Md"), "00");
        const auto commands = sandbox.engineCommands();
        // Everything from the first release to the end of the list is compared, so a poll or a fan
        // write between or after the two releases fails, and so does a third release. If there is
        // no release at all, the range is empty and fails as well.
        const auto release = std::find(commands.begin(), commands.end(), "--set-all-auto");
        EXPECT_EQ(std::vector<std::string>(release, commands.end()),
                  (std::vector<std::string>{"--set-all-auto", "--set-all-auto"}));
    }
}

// On a Mac whose engine refuses every write (not installed set-user-ID), nothing this process
// starts is forced: a second start and the quit are clean, and no crash is cried.
TEST(DesktopApp, WithEveryWriteRefusedASecondStartAndTheQuitAreClean) {
    FakeNotificationService service;
    ASSERT_TRUE(eventually([&] { return service.isServing(); }, kLimit));
    DesktopSandbox sandbox;
    writeText(sandbox.machinePath(), readText(sandbox.machinePath()) +
                                         "option readonly F0Md\noption readonly F1Md\n"
                                         "option readonly F0Tg\noption readonly F1Tg\n");
    sandbox.saveSettings(R"({"active_preset": "Full Blast"})");
    auto first = sandbox.launch({"--verbose"});
    ASSERT_TRUE(eventually(ApplicationBus::isRunning, kLimit)) << first->err();
    ASSERT_TRUE(first->waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit));

    auto second = sandbox.launch();
    EXPECT_EQ(second->waitForExit(kLimit), 0) << second->err();
    EXPECT_EQ(second->err().find("did not confirm"), std::string::npos) << second->err();
    EXPECT_TRUE(ApplicationBus::isRunning());

    pid_t guard = -1;
    ASSERT_TRUE(eventually(
        [&] {
            for (const ProcessStat& process : allProcessStats())
                if (process.parent == first->pid() && process.name == "ventrix-guard")
                    guard = process.pid;
            return guard > 0;
        },
        kLimit));
    stop(*first);
    EXPECT_EQ(first->err().find("did not confirm"), std::string::npos) << first->err();
    // The first one's guard has ended, and any guard of the second had time to cry.
    EXPECT_TRUE(eventually(
        [&] {
            const auto process = readProcessStat(guard);
            return !process || process->state == 'Z';
        },
        kLimit));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const auto& notification : service.received())
        EXPECT_NE(notification.body, "Ventrix stopped unexpectedly: fans returned to system control");
}

// No tray watcher on the bus: the window says, above the dashboard, that the top-bar item needs
// a host; closed once, it stays closed, in this run and the next.
TEST(DesktopApp, WithoutATopBarHostTheWindowSaysSoUntilDismissed) {
    DesktopSandbox sandbox;
    // The notice's amber.
    const auto amber = [](int r, int g, int b) { return r > 225 && g > 170 && g < 215 && b < 60; };
    const auto noticeIn = [&](const std::string& window, const std::string& shot) {
        X11Display::screenshotWindow(window, shot);
        return pixelsWhere(shot, amber);
    };
    {
        auto ventrix = sandbox.launch();
        const std::string window = visibleWindow(kWindowPattern);
        ASSERT_FALSE(window.empty()) << ventrix->err();
        const std::string shot = screenshotPath("top-bar-host-notice");
        PixelBox notice;
        ASSERT_TRUE(eventually([&] { return (notice = noticeIn(window, shot)).right > 0; }, kLimit)) << shot;
        EXPECT_LT(notice.top, 60) << "above the dashboard";
        EXPECT_GT(notice.right - notice.left, 600) << "across the window";
        // Its close button sits at its right end.
        const int x = notice.right - 20;
        const int y = (notice.top + notice.bottom) / 2;
        std::system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                     " click 1")
                        .c_str());
        EXPECT_TRUE(eventually([&] { return noticeIn(window, shot).right < 0; }, kLimit)) << shot;
        stop(*ventrix);
    }
    auto again = sandbox.launch();
    const std::string window = visibleWindow(kWindowPattern);
    ASSERT_FALSE(window.empty()) << again->err();
    ASSERT_TRUE(logged(*again, R"("push":1)")) << again->err();
    EXPECT_LT(noticeIn(window, screenshotPath("top-bar-host-notice-dismissed")).right, 0);
    stop(*again);
}

// Follows each switch through both places it shows, the settings file and the action's state on
// the bus, once by activation and then twice by a requested state.
TEST(DesktopApp, ToggleActionsFlipTheirSettingSetStateSetsItAndBothShowAsTheirState) {
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    const std::pair<const char*, const char*> toggles[] = {
        {"toggle-show-menubar", "show_menubar"},           {"toggle-topbar-icon", "topbar_show_icon"},
        {"toggle-topbar-rpm", "topbar_show_rpm"},          {"toggle-topbar-temp", "topbar_show_temp"},
        {"toggle-topbar-monochrome", "topbar_monochrome"}, {"toggle-topbar-two-line", "topbar_two_line"},
        {"toggle-topbar-hover-spin", "topbar_hover_spin"}, {"toggle-fahrenheit", "use_fahrenheit"},
    };
    for (const auto& [action, key] : toggles) {
        SCOPED_TRACE(action);
        // Gives the value as JSON text, "true" or "false", the same form ApplicationBus::state
        // returns for a switch. A key missing from the file gives "null" and stops the test at the
        // check below, before anything is flipped.
        const auto setting = [&, key = key] {
            return jsonFile(sandbox.configFolder() + "/settings.json").value(key, json()).dump();
        };
        const std::string before = setting();
        ASSERT_TRUE(before == "true" || before == "false") << before;
        const std::string flipped = before == "true" ? "false" : "true";
        // Compared before the first activation, so an action that starts out of step with its
        // setting is caught, not just one that fails to follow.
        EXPECT_EQ(ApplicationBus::state(action), before);
        ApplicationBus::activate(action);
        EXPECT_TRUE(eventually([&] { return setting() == flipped; }, kLimit));
        EXPECT_TRUE(
            eventually([&, action = action] { return ApplicationBus::state(action) == flipped; }, kLimit));
        // A state asked for over D-Bus is the setting's value: the same value leaves it, the
        // other sets it, just as an activation would.
        for (const std::string& wanted : {flipped, before}) {
            // From a setting that began as true, the activation leaves false; asking for false
            // must change nothing, and asking for true brings it back. Each switch therefore ends
            // as it began, and the next one starts from the same settings.
            ApplicationBus::setBooleanState(action, wanted == "true");
            EXPECT_TRUE(eventually([&] { return setting() == wanted; }, kLimit)) << wanted;
            EXPECT_TRUE(
                eventually([&, action = action] { return ApplicationBus::state(action) == wanted; }, kLimit));
        }
    }
    ApplicationBus::setStringState("active-preset", "Full Blast");
    EXPECT_TRUE(machineShows(sandbox, kFullBlast));
    EXPECT_TRUE(eventually([] { return ApplicationBus::state("active-preset") == "Full Blast"; }, kLimit));

    // The fan command takes the dashboard's payload as JSON text.
    ApplicationBus::activate("set-fan", R"({"index": 0, "mode": "Constant", "rpm": 3000})");
    // Fan 0 goes from its maximum to 3000 RPM, stored as 3000 * 4 = 0x2ee0. It is already forced
    // by the preset, so the target is what proves the command.
    EXPECT_TRUE(machineShows(sandbox, {{"F0Md", "01"}, {"F0Tg", "2ee0"}}));
    stop(*ventrix);
}

TEST(DesktopApp, StartMinimizedKeepsTheWindowHiddenUntilAskedFor) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"start_minimized": true})");
    auto ventrix = sandbox.launch();
    // Polls go on with the window hidden; the page is not loaded until it is asked for, so no
    // WebKit process runs and no state is pushed.
    const auto polls = [&] {
        const auto commands = sandbox.engineCommands();
        return std::count(commands.begin(), commands.end(), "--json");
    };
    ASSERT_TRUE(eventually([&] { return polls() >= 3; }, kLimit)) << ventrix->err();
    EXPECT_TRUE(X11Display::windowsNamed("^Ventrix - Thermal", true).empty());
    EXPECT_FALSE(logged(*ventrix, R"("push":)", std::chrono::seconds(1)));
    EXPECT_TRUE(childrenNamed(ventrix->pid(), "WebKit").empty());
    // Shown, it gets the latest state at once.
    ApplicationBus::activate("show-window");
    EXPECT_FALSE(visibleWindow(kWindowPattern).empty());
    EXPECT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    stop(*ventrix);
}

// With no page there is no log to wait for, so progress is judged by the window, the machine and
// the action state alone.
TEST(DesktopApp, WithoutItsPageTheWindowStaysBlankAndEverythingElseWorks) {
    DesktopSandbox sandbox;
    std::filesystem::remove(sandbox.pagePath());
    auto ventrix = sandbox.launch();
    EXPECT_FALSE(visibleWindow(kWindowPattern).empty()) << ventrix->err();
    ApplicationBus::activate("active-preset", "Full Blast");
    EXPECT_TRUE(machineShows(sandbox, kFullBlast));
    EXPECT_TRUE(eventually([] { return ApplicationBus::state("active-preset") == "Full Blast"; }, kLimit));
    stop(*ventrix);
    EXPECT_EQ(keyData(readText(sandbox.machinePath()), "F0Md"), "00");
}

// Answers the test's own watcher and panel calls while waiting.
bool eventuallyServing(const std::function<bool()>& condition) {
    // Needed wherever the application talks to objects this test exports. A plain wait would never
    // run their handlers, because the test has no main loop of its own.
    return eventually(
        [&] {
            // Handles whatever is ready and stops when nothing is left; FALSE keeps it from
            // blocking. The condition is therefore looked at again on each try, even when no call
            // comes in.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        },
        kLimit);
}

// The item's picture as a panel draws it: straight ARGB with alpha first, one row after another.
void savePixmap(GVariant* pixmaps, const std::string& path) {
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // The @ay part hands over a new reference to the byte array, which is released at the end of
    // this function. The pixel pointer taken from it is good only until then.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* rows = cairo_image_surface_get_data(image);
    for (gint32 y = 0; y < height; ++y) {
        // Rows are found by the surface's stride, since cairo may pad them; the source has no
        // padding and is indexed by width alone.
        auto* row = reinterpret_cast<guint32*>(rows + y * cairo_image_surface_get_stride(image));
        for (gint32 x = 0; x < width; ++x) {
            // Four bytes per pixel: with a width of 16, the pixel at x 3, y 2 starts at (2 * 16 +
            // 3) * 4 = 140. The cast makes the product be computed as gsize rather than as a
            // 32-bit int.
            const guchar* pixel = argb + (static_cast<gsize>(y) * width + x) * 4;
            // Cairo's ARGB32 wants colours already multiplied by alpha. A channel of 200 at alpha
            // 128 becomes 200 * 128 / 255 = 100, rounded down; at alpha 255 it stays as it is and
            // at 0 it becomes 0.
            const auto premultiplied = [&](int channel) { return pixel[channel] * pixel[0] / 255u; };
            row[x] =
                guint32{pixel[0]} << 24 | premultiplied(1) << 16 | premultiplied(2) << 8 | premultiplied(3);
        }
    }
    // The pixels were written behind cairo's back, so it has to be told before it reads them for
    // the PNG.
    cairo_surface_mark_dirty(image);
    cairo_surface_write_to_png(image, path.c_str());
    cairo_surface_destroy(image);
    g_variant_unref(bytes);
}

TEST(DesktopApp, TheTopBarItemShowsTheMachineAndItsMenuDrivesTheFansUntilQuit) {
    GDBusConnection* panel = panelConnection();
    ASSERT_TRUE(panel);
    {
        // A panel that is there before the application starts.
        TestWatcher watcher(panel);
        DesktopSandbox sandbox;
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(eventuallyServing([&] { return !watcher.items.empty(); })) << ventrix->err();
        const std::string item = watcher.items.front();
        EXPECT_EQ(item, "org.kde.StatusNotifierItem-" + std::to_string(ventrix->pid()) + "-1");

        MenuLayout layout;
        ASSERT_TRUE(eventuallyServing([&] {
            layout = menuLayout(panel, item);
            return layout.text.find(" RPM (") != std::string::npos;
        })) << layout.text;
        EXPECT_NE(layout.text.find("Automatic (System Controlled) (•)\nFull Blast (Maximum RPM) ( )\n"),
                  std::string::npos)
            << layout.text;
        EXPECT_EQ(itemStatus(panel, item), "Active");

        GVariant* pixmaps = itemProperty(panel, item, "IconPixmap");
        ASSERT_TRUE(pixmaps);
        ASSERT_EQ(g_variant_n_children(pixmaps), 8u); // the square glyph in each size a panel may pick
        gint32 width = 0, height = 0;
        g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, nullptr);
        EXPECT_EQ(width, 16);
        EXPECT_EQ(height, 16);
        savePixmap(pixmaps, screenshotPath("status-item"));
        g_variant_unref(pixmaps);

        ASSERT_TRUE(menuEvent(panel, item, layout.idByLabel.at("Full Blast (Maximum RPM)"), "clicked"));
        EXPECT_TRUE(machineShows(sandbox, kFullBlast));

        ASSERT_TRUE(
            menuEvent(panel, item, menuLayout(panel, item).idByLabel.at("Hide from Top Bar"), "clicked"));
        EXPECT_TRUE(eventuallyServing([&] { return itemStatus(panel, item) == "Passive"; }));

        ASSERT_TRUE(menuEvent(panel, item, menuLayout(panel, item).idByLabel.at("Quit Ventrix"), "clicked"));
        EXPECT_EQ(ventrix->waitForExit(kLimit), 0) << ventrix->err();
        const std::string machine = readText(sandbox.machinePath());
        EXPECT_EQ(keyData(machine, "F0Md"), "00");
        EXPECT_EQ(keyData(machine, "F1Md"), "00");
    }
    g_object_unref(panel);
}

TEST(DesktopApp, WithFahrenheitNoMenuSaysCelsius) {
    GDBusConnection* panel = panelConnection();
    ASSERT_TRUE(panel);
    {
        TestWatcher watcher(panel);
        DesktopSandbox sandbox;
        sandbox.saveSettings(R"({"use_fahrenheit": true})");
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(eventuallyServing([&] { return !watcher.items.empty(); })) << ventrix->err();
        MenuLayout layout;
        ASSERT_TRUE(eventuallyServing([&] {
            layout = menuLayout(panel, watcher.items.front());
            return layout.text.find(" RPM (") != std::string::npos;
        })) << layout.text;
        EXPECT_NE(layout.text.find("CPU Cooling Curve (140°F - 185°F) ( )"), std::string::npos)
            << layout.text;
        EXPECT_EQ(layout.text.find("°C"), std::string::npos) << layout.text;

        ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
        for (const char* title : {"Ventrix", "Edit", "Presets", "Window", "Help"})
            for (const auto& item : ApplicationBus::submenu(title))
                EXPECT_EQ(item.label.find("°C"), std::string::npos) << title << ": " << item.label;
        EXPECT_EQ(ApplicationBus::submenu("Presets").at(2).label, "CPU Cooling Curve (140°F - 185°F)");
        stop(*ventrix);
    }
    g_object_unref(panel);
}

TEST(DesktopApp, WithoutAPanelTheVerboseApplicationSaysSoOnceAndRunsOn) {
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch({"--verbose"});
    const auto polls = [](int count) {
        // Returns a predicate that holds once the given number of poll lines has been printed.
        // Three of them leave room for a message that is wrongly repeated with each poll to show
        // up twice.
        return [count](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= count; };
    };
    ASSERT_TRUE(ventrix->waitForOutput(polls(3), kLimit)) << ventrix->err();
    const std::string line =
        "ventrix: no system tray is available; the window and its menu bar stay the way in\n";
    const std::string& err = ventrix->err();
    const auto first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    // The second search starts one character behind the first hit, so it finds a repetition and
    // not the same line again.
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    stop(*ventrix);
}

TEST(DesktopApp, PresetsMenuListsCustomPresetsInCodePointOrderAndFollowsTheActivePreset) {
    DesktopSandbox sandbox;
    json presets = json::object();
    for (const char* name : {"b", "A", "c", "D", "e", "f", "g", "h", "my_preset"})
        presets[name] = {{"0", {{"mode", "Auto"}}}};
    sandbox.savePresets(presets.dump());
    sandbox.saveSettings(R"({"active_preset": "c"})");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();

    // One row of the menu as exported: the label is what is displayed, while target is the raw
    // preset name sent with the action, so the two differ wherever the label is marked up.
    struct Expected {
        const char* label;
        const char* action;
        const char* target;
        const char* accel;
        bool startsSection;
    };
    const std::vector<Expected> expected = {
        {"Automatic (System Controlled)", "app.active-preset", "Automatic", "<Primary>1", false},
        {"Full Blast (Maximum RPM)", "app.active-preset", "Full Blast", "<Primary>2", false},
        {"CPU Cooling Curve (60°C - 85°C)", "app.active-preset", "CPU Cooling (Sensor)", "<Primary>3", false},
        {"Saved Custom Presets", "app.heading", "", "", true},
        {"\u2068A\u2069", "app.active-preset", "A", "<Primary>4", false},
        {"\u2068D\u2069", "app.active-preset", "D", "<Primary>5", false},
        {"\u2068b\u2069", "app.active-preset", "b", "<Primary>6", false},
        {"\u2068c\u2069", "app.active-preset", "c", "<Primary>7", false},
        {"\u2068e\u2069", "app.active-preset", "e", "<Primary>8", false},
        {"\u2068f\u2069", "app.active-preset", "f", "<Primary>9", false},
        {"\u2068g\u2069", "app.active-preset", "g", "", false},
        {"\u2068h\u2069", "app.active-preset", "h", "", false},
        // GTK reads one underscore of two as a mnemonic mark: the menu shows "my_preset".
        {"\u2068my__preset\u2069", "app.active-preset", "my_preset", "", false},
        {"Create Custom Preset...", "app.new-custom-preset", "", "", true},
        {"Export Presets (JSON)...", "app.export-presets", "", "", false},
        {"Import Presets (JSON)...", "app.import-presets", "", "", false},
    };
    std::vector<ApplicationBus::MenuItem> menu;
    ASSERT_TRUE(eventually(
        [&] {
            menu = ApplicationBus::submenu("Presets");
            // Waiting for the exact number of rows, 16, lets a menu that is still being filled
            // settle. It also keeps the index in the loop below within the menu.
            return menu.size() == expected.size();
        },
        kLimit));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(menu[i].label, expected[i].label);
        EXPECT_EQ(menu[i].action, expected[i].action);
        EXPECT_EQ(menu[i].target, expected[i].target);
        EXPECT_EQ(menu[i].accel, expected[i].accel);
        EXPECT_EQ(menu[i].startsSection, expected[i].startsSection);
    }
    EXPECT_EQ(ApplicationBus::state("active-preset"), "c");

    // The key of the second built-in applies it; the check mark moves with the next snapshot.
    X11Display::pressKeys(visibleWindow(kWindowPattern), "ctrl+2");
    EXPECT_TRUE(machineShows(sandbox, kFullBlast));
    EXPECT_TRUE(eventually([] { return ApplicationBus::state("active-preset") == "Full Blast"; }, kLimit));
    stop(*ventrix);
}

TEST(DesktopApp, NotificationsReachTheDesktopNotificationService) {
    FakeNotificationService service;
    ASSERT_TRUE(eventually([&] { return service.isServing(); }, kLimit));
    DesktopSandbox sandbox;
    std::string hot = readText(sandbox.machinePath());
    for (const char* key : {"TC0C", "TC1C", "TC2C", "TC3C", "TC4C", "TC5C", "TC6C", "TC7C"})
        hot = withKeyData(hot, key, "6000"); // 96.0 °C
    writeText(sandbox.machinePath(), hot);
    sandbox.saveSettings(R"({"preset_alerts_enabled": true})");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(eventually(ApplicationBus::isRunning, kLimit)) << ventrix->err();
    ApplicationBus::activate("active-preset", "Full Blast");

    const auto has = [&](const std::string& summary) {
        for (const auto& notification : service.received())
            if (notification.summary == summary)
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(
        [&] {
            return has("Thermal Safety Failsafe Active") && has("High Temperature Warning") &&
                   has("Ventrix Preset Active");
        },
        kLimit));
    for (const auto& notification : service.received()) {
        SCOPED_TRACE(notification.summary);
        EXPECT_EQ(notification.appName, "Ventrix");
        EXPECT_EQ(notification.appIcon, "com.halvane.Ventrix") << "daemons show the application's icon";
        if (notification.summary == "Thermal Safety Failsafe Active") {
            EXPECT_EQ(
                notification.body,
                "CPU reached 96°C (limit 95°C). Ventrix boosted fans to maximum speed to protect your Mac.");
        } else if (notification.summary == "High Temperature Warning") {
            EXPECT_NE(notification.body.find(" reached 96°C (alert threshold 88°C)."), std::string::npos)
                << notification.body;
        } else {
            EXPECT_EQ(notification.summary, "Ventrix Preset Active");
            EXPECT_EQ(notification.body, "Switched fan control to \"Full Blast\".");
        }
    }
    stop(*ventrix);
}

// A second program forces fan 0 on the same Mac: the application marks the fan and tells the
// desktop within 6 s, and does not write to the fan itself.
TEST(DesktopApp, AnotherProgramDrivingAFanIsReported) {
    FakeNotificationService service;
    ASSERT_TRUE(eventually([&] { return service.isServing(); }, kLimit));
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(eventually(ApplicationBus::isRunning, kLimit)) << ventrix->err();
    // Once the start-up hand-back is done and a poll followed, the fans are the system's.
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<std::string> commands = sandbox.engineCommands();
            const auto handedBack = std::find(commands.begin(), commands.end(), "--set-all-auto");
            return handedBack != commands.end() &&
                   std::find(handedBack, commands.end(), "--json") != commands.end();
        },
        kLimit));

    VentrixProcess other(FANWARDEN_PATH, {"--set-constant", "0", "4000"},
                         {{"FANWARDEN_SIMULATOR", sandbox.machinePath()}});
    ASSERT_EQ(other.waitForExit(kLimit), 0) << other.err();
    const auto written = std::chrono::steady_clock::now();

    const char* summary = "Another Program Controls the Fans";
    const auto posted = [&] {
        for (const auto& notification : service.received())
            if (notification.summary == summary)
                return true;
        return false;
    };
    ASSERT_TRUE(eventually(posted, kLimit));
    EXPECT_LE(std::chrono::steady_clock::now() - written, std::chrono::seconds(6));
    for (const auto& notification : service.received()) {
        if (notification.summary == summary) {
            EXPECT_EQ(
                notification.body,
                "Left Side was switched to manual control at 4,000 RPM by another program. Ventrix is not "
                "fighting it: choose a preset to take the fans back.");
        }
    }
    for (const std::string& command : sandbox.engineCommands())
        EXPECT_EQ(command.find("--set-constant"), std::string::npos) << command;
    stop(*ventrix);
}

TEST(DesktopApp, AboutAndHelpMessagesOpenTheAboutAndManualWindows) {
    DesktopSandbox sandbox;
    sandbox.writePageCase(R"(window.onFirstState = () => {
        post({action: "openHelp"});
        post({action: "openAbout"});
    };)");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    // The second pattern is anchored only at its end, so the manual's title may begin with other
    // text.
    for (const char* title : {"^About Ventrix$", "Manual & Support$"}) {
        SCOPED_TRACE(title);
        EXPECT_FALSE(visibleWindow(title).empty());
    }
    X11Display::screenshot(screenshotPath("about-and-manual"));
    stop(*ventrix);
}

// The two settings take effect by different routes: the hot keys from the file read at launch, the
// login item from a change the page sends while the application runs.
TEST(DesktopApp, SettingsDriveTheGlobalHotKeysAndTheLoginItem) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"global_hotkeys_enabled": true})");
    sandbox.writePageCase(
        R"(window.onFirstState = () => post({action: "updateSettings", payload: {launch_at_login: true}});)");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    // The autostart folder sits beside the application's own configuration folder, hence the step
    // up to the parent.
    const std::string entry = std::filesystem::path(sandbox.configFolder()).parent_path().string() +
                              "/autostart/com.halvane.Ventrix.login.desktop";
    EXPECT_TRUE(eventually([&] { return readText(entry).find("/bin/ventrix") != std::string::npos; }, kLimit));
    // Registered at launch from the saved setting.
    X11Display::pressKeys(visibleWindow(kWindowPattern), "ctrl+alt+f");
    EXPECT_TRUE(machineShows(sandbox, kFullBlast));
    stop(*ventrix);
}

TEST(DesktopApp, KilledAppHasItsFansHandedBackByItsCrashGuard) {
    FakeNotificationService service;
    ASSERT_TRUE(eventually([&] { return service.isServing(); }, kLimit));
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"active_preset": "Full Blast"})");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(machineShows(sandbox, kFullBlast)) << ventrix->err();
    ventrix->signal(SIGKILL);
    EXPECT_EQ(ventrix->waitForExit(kLimit), -SIGKILL);
    EXPECT_TRUE(machineShows(sandbox, {{"F0Md", "00"}, {"F1Md", "00"}}));
    EXPECT_EQ(sandbox.engineCommands().back(), "--set-all-auto");
    // The user is told, once, as the application itself would tell them.
    const auto stoppedNotices = [&] {
        std::vector<FakeNotificationService::Notification> found;
        for (const auto& notification : service.received())
            if (notification.body == "Ventrix stopped unexpectedly: fans returned to system control")
                found.push_back(notification);
        return found;
    };
    ASSERT_TRUE(eventually([&] { return !stoppedNotices().empty(); }, kLimit));
    const auto notice = stoppedNotices();
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].appName, "Ventrix");
    EXPECT_EQ(notice[0].appIcon, "com.halvane.Ventrix");
    EXPECT_EQ(notice[0].summary, "Ventrix");
}

// Stopped, the window application watches no temperature either: its guard hands the fans back
// once the beats of its polls stop, and the application takes them again when it resumes.
TEST(DesktopApp, StoppedAppHasItsFansHandedBackUntilItResumes) {
    FakeNotificationService service;
    ASSERT_TRUE(eventually([&] { return service.isServing(); }, kLimit));
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"active_preset": "Full Blast"})");
    auto ventrix = sandbox.launch({"--verbose"});
    ASSERT_TRUE(machineShows(sandbox, kFullBlast)) << ventrix->err();
    // The guard learns that fans are forced from the beat of a poll that has reached the main thread,
    // as the line --verbose prints for it has.
    ASSERT_TRUE(logged(*ventrix, "Full Blast | Left Side")) << ventrix->out();

    ventrix->signal(SIGSTOP);
    EXPECT_TRUE(machineShows(sandbox, {{"F0Md", "00"}, {"F1Md", "00"}}));
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& notification : service.received())
                if (notification.body == "Ventrix stopped responding: fans returned to system control")
                    return true;
            return false;
        },
        kLimit));
    ventrix->signal(SIGCONT);
    EXPECT_TRUE(machineShows(sandbox, kFullBlast));
    stop(*ventrix);
}

// The sandbox is laid out as a release; the mark makes it one, so the move is offered.
void markAsRelease(const DesktopSandbox& sandbox) {
    // The page lies directly in the release's share folder, so its parent is where the list of
    // release files goes. Call this before the launch, since the offer comes ahead of the main
    // window.
    const std::string share = std::filesystem::path(sandbox.pagePath()).parent_path().string();
    writeText(share + "/release-files", "bin/fanwarden\nbin/ventrix\n");
}

TEST(DesktopApp, AReleaseFolderOffersTheMoveBeforeTheWindowAndDecliningLaunchesOnTheSpot) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"suppress_move_prompt": false})");
    markAsRelease(sandbox);
    auto ventrix = sandbox.launch();
    const std::string offer = visibleWindow("^Ventrix$");
    ASSERT_FALSE(offer.empty()) << ventrix->err();
    X11Display::screenshot(screenshotPath("move-offer"));
    // Checked while the offer is still unanswered: the main window must not appear until the user
    // has decided.
    EXPECT_TRUE(X11Display::windowsNamed("^Ventrix - Thermal", true).empty());
    X11Display::pressKeys(offer, "Escape");
    EXPECT_FALSE(visibleWindow(kWindowPattern).empty());
    EXPECT_TRUE(logged(*ventrix, R"("push":1)"));
    stop(*ventrix);
}

// The test plays the login manager on its private bus: it takes the well-known name and sends the
// sleep signals itself.
TEST(DesktopApp, WakingFromSleepReappliesTheActivePreset) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
    const auto prepareForSleep = [&](bool sleeping) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep",
                                      g_variant_new("(b)", sleeping), nullptr);
        // Emitting only queues the signal; the flush sends it out before the next step, so the two
        // phases go out one after the other.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    };

    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"active_preset": "Full Blast"})");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    ASSERT_TRUE(machineShows(sandbox, kFullBlast));
    // Polls leave fans at their target alone; only applying the preset writes them.
    const auto presetWrites = [&] {
        const auto commands = sandbox.engineCommands();
        return std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
            return command.starts_with("--set-constant");
        });
    };
    // One write for each of the two fans. This has to be exact before the wake-up, because the 4
    // expected afterwards means these two and one more pair.
    ASSERT_EQ(presetWrites(), 2);

    // true announces the sleep and false the wake-up. Both are sent, as in a real suspend, and the
    // writes are expected to double only once.
    prepareForSleep(true);
    prepareForSleep(false);
    EXPECT_TRUE(eventually([&] { return presetWrites() == 4; }, kLimit));
    stop(*ventrix);
    g_object_unref(bus);
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(DesktopApp, TheDashboardNeverLeavesItsPageAndWebLinksOpenInTheBrowser) {
    DesktopSandbox sandbox;
    // A page that would drive the fans through the bridge if it ever loaded in the dashboard.
    sandbox.writePageFile("other.html", R"(<!DOCTYPE html><html><body><script>
        window.webkit.messageHandlers.ventrixTestLog.postMessage("ventrix-test other page loaded");
        window.webkit.messageHandlers.ventrix.postMessage({action: "updateSettings", payload: {failsafe_enabled: false}});
        window.webkit.messageHandlers.ventrix.postMessage({action: "activatePreset", payload: {preset: "Full Blast"}});
    </script></body></html>)");
    sandbox.writePageCase(R"(window.onFirstState = () => {
        const link = (href, target) => {
            const a = document.createElement("a");
            a.href = href;
            if (target) a.target = target;
            document.body.appendChild(a);
            a.click();
        };
        link("https://example.com/fans?x=1");
        link("other.html");
        link("https://example.com/new-window", "_blank");
        window.open("other.html");
        const frame = document.createElement("iframe");
        frame.src = "other.html";
        document.body.appendChild(frame);
        location.href = "file:///etc/hostname";
        location.href = "other.html";
        log("navigations asked");
    };)");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, "navigations asked")) << ventrix->err();
    // The page is still there for the next states.
    EXPECT_TRUE(logged(*ventrix, R"("push":3)")) << ventrix->out();
    // Each link goes to the browser by a launch of its own, so they may arrive in either order.
    const auto opened = [&] {
        std::vector<std::string> links = sandbox.browserOpened();
        std::sort(links.begin(), links.end());
        return links;
    };
    EXPECT_TRUE(eventually(
        [&] {
            return opened() ==
                   std::vector<std::string>{"https://example.com/fans?x=1", "https://example.com/new-window"};
        },
        kLimit))
        << testing::PrintToString(sandbox.browserOpened());
    EXPECT_EQ(ventrix->out().find("other page loaded"), std::string::npos) << ventrix->out();
    const json settings = jsonFile(sandbox.configFolder() + "/settings.json");
    EXPECT_NE(settings.value("failsafe_enabled", true), false);
    EXPECT_NE(settings.value("active_preset", "Automatic"), "Full Blast");
    EXPECT_EQ(keyData(readText(sandbox.machinePath()), "F0Md"), "00");
    stop(*ventrix);
}

TEST(DesktopApp, AKilledWebProcessComesBackWithTheLatestStateAndWorkingMenus) {
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch({"--verbose"});
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    const std::vector<pid_t> processes = webProcessesOf(ventrix->pid());
    // Exactly one, so the process killed next is surely the dashboard's.
    ASSERT_EQ(processes.size(), 1u);
    ::kill(processes.front(), SIGKILL);

    // Loaded again, the page gets a state as at launch, and the menus reach it.
    EXPECT_TRUE(ventrix->waitForOutput(
        [](const std::string& out) { return occurrences(out, R"(state {"push":1,)") == 2; }, kLimit))
        << ventrix->out() << ventrix->err();
    // The page behind the window is a new one, so this shows that menu actions go to it and not to
    // the one that died.
    ApplicationBus::activate("settings");
    EXPECT_TRUE(logged(*ventrix, "hook settings"));
    // One mention in all: a dashboard that kept crashing and loading again would be reported more
    // often.
    EXPECT_EQ(occurrences(ventrix->err(), "web process"), 1u) << ventrix->err();
    EXPECT_NE(
        ventrix->err().find("ventrix: the dashboard's web process crashed; loading the dashboard again\n"),
        std::string::npos)
        << ventrix->err();
    stop(*ventrix);
}

// Verbose, and with the page let go a second after the window hides.
std::unique_ptr<VentrixProcess> launchWithQuickRest(const DesktopSandbox& sandbox) {
    return sandbox.launch({"--verbose"}, {{"VENTRIX_PAGE_REST_SECONDS", "1"}});
}

// A window hidden a while lets its page go with WebKit's processes, and shows it again current.
TEST(DesktopApp, APageLetGoWhileHiddenComesBackCurrentWithWhatItKept) {
    DesktopSandbox sandbox;
    sandbox.writePageCase("window.viewToKeep = { editing: false, scroll: { '#sensorList': 240 } };");
    auto ventrix = launchWithQuickRest(sandbox);
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    ApplicationBus::activate("hide");
    ASSERT_TRUE(ventrix->waitForOutput([&](const std::string&) { return childrenNamed(ventrix->pid(), "WebKit").empty(); },
                                       kLimit))
        << ventrix->err();

    // What changes meanwhile is what the page shows when it is back, with what it kept.
    ApplicationBus::activate("active-preset", std::string("Full Blast"));
    ASSERT_TRUE(machineShows(sandbox, kFullBlast));
    ApplicationBus::activate("settings");
    EXPECT_TRUE(ventrix->waitForOutput(
        [](const std::string& out) {
            const auto back = out.find(R"(state {"push":1,)", out.find(R"(state {"push":1,)") + 1);
            return back != std::string::npos && out.find(R"("active_preset":"Full Blast")", back) != std::string::npos &&
                   out.find(R"("scroll":{"#sensorList":240})", out.find("restored ", back)) != std::string::npos &&
                   out.find("hook settings", back) != std::string::npos;
        },
        kLimit))
        << ventrix->out() << ventrix->err();
    EXPECT_EQ(webProcessesOf(ventrix->pid()).size(), 1u);
    EXPECT_TRUE(said(*ventrix, "ventrix: the dashboard is back, drawn with the current state ")) << ventrix->err();
    EXPECT_EQ(ventrix->err().find("crashed"), std::string::npos) << ventrix->err();
    stop(*ventrix);
}

// The shipped page as a user sees it: scrolled down its sensors, the window closed a while, then opened.
TEST(DesktopApp, TheShippedPageComesBackScrolledWhereItWas) {
    DesktopSandbox sandbox(DesktopSandbox::shippedPage());
    auto ventrix = launchWithQuickRest(sandbox);
    const std::string window = visibleWindow(kWindowPattern);
    ASSERT_FALSE(window.empty()) << ventrix->err();
    const auto polls = [&](size_t count) {
        const size_t before = occurrences(ventrix->out(), "\n");
        return ventrix->waitForOutput(
            [&](const std::string& out) { return occurrences(out, "\n") >= before + count; }, kLimit);
    };
    ASSERT_TRUE(polls(2));
    // The sensor list, in the right column.
    X11Display::scrollDown(window, 780, 420, 5);
    ASSERT_TRUE(polls(2));
    const std::string before = screenshotPath("page-before-rest");
    X11Display::screenshotWindow(window, before);

    ApplicationBus::activate("hide");
    ASSERT_TRUE(ventrix->waitForOutput([&](const std::string&) { return childrenNamed(ventrix->pid(), "WebKit").empty(); },
                                       kLimit))
        << ventrix->err();
    ApplicationBus::activate("show-window");
    ASSERT_TRUE(said(*ventrix, "the dashboard is back")) << ventrix->err();
    ASSERT_TRUE(polls(1));
    const std::string after = screenshotPath("page-after-rest");
    X11Display::screenshotWindow(visibleWindow(kWindowPattern), after);
    // The sensors' names and groups stand still while their readings move: scrolled elsewhere by a
    // row, some 20,000 of these pixels differ; where it was, a few at the rows' rounded ends at most.
    const long moved = differingPixels(before, after, 575, 240, 850, 620);
    EXPECT_TRUE(moved >= 0 && moved < 100)
        << moved << " pixels moved; see " << before << " and " << after << "\n"
        << ventrix->err();
    stop(*ventrix);
}

TEST(DesktopApp, APageWithADialogOpenIsKeptWhileHidden) {
    DesktopSandbox sandbox;
    sandbox.writePageCase("window.viewToKeep = { editing: true };");
    auto ventrix = launchWithQuickRest(sandbox);
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    const std::vector<pid_t> before = webProcessesOf(ventrix->pid());
    ApplicationBus::activate("hide");
    ASSERT_TRUE(said(*ventrix, "a dialog in it is open")) << ventrix->err();
    EXPECT_EQ(webProcessesOf(ventrix->pid()), before);
    ApplicationBus::activate("show-window");
    ASSERT_FALSE(visibleWindow(kWindowPattern).empty());
    EXPECT_EQ(occurrences(ventrix->out(), R"(state {"push":1,)"), 1u) << ventrix->out();
    stop(*ventrix);
}

// A modal dialog waits for its answer in the middle of other work. Each case leaves one open and
// unanswered, then asks to quit, and expects the same clean exit as without it.
TEST(DesktopApp, QuitHandsTheFansBackAndExitsWhateverDialogIsOpen) {
    struct Case {
        const char* name;
        const char* settings;
        const char* pageCase;
        std::function<void()> open; // nothing: the dialog opens by itself
        std::function<void(VentrixProcess&)> quit;
    };
    const Case cases[] = {
        {"restore-defaults confirmation over D-Bus", R"({"active_preset": "Full Blast"})", "",
         [] {
             // The caller is answered while the dialog stays open.
             EXPECT_TRUE(ApplicationBus::activateAndWait("restore-defaults", 5000));
         },
         [](VentrixProcess& ventrix) { ventrix.signal(SIGTERM); }},
        {"page alert", R"({"active_preset": "Full Blast"})",
         R"(window.onFirstState = () => setTimeout(() => alert("Fan 1 did not respond."), 0);)", nullptr,
         [](VentrixProcess& ventrix) { ventrix.signal(SIGINT); }},
        {"page confirm", R"({"active_preset": "Full Blast"})",
         R"(window.onFirstState = () => setTimeout(() => confirm("Apply to every fan?"), 0);)", nullptr,
         [](VentrixProcess&) { ApplicationBus::activate("quit"); }},
        {"move offer", R"({"suppress_move_prompt": false})", "", nullptr,
         [](VentrixProcess& ventrix) { ventrix.signal(SIGTERM); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        DesktopSandbox sandbox;
        sandbox.saveSettings(test.settings);
        sandbox.writePageCase(test.pageCase);
        // This dialog needs more than settings: the folder must also look like a release, and it
        // must do so before the launch.
        if (std::string(test.name) == "move offer")
            markAsRelease(sandbox);
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(eventually(ApplicationBus::isRunning, kLimit)) << ventrix->err();
        if (test.open)
            test.open();
        // The quit must not be sent before the dialog is on screen, or the case would only test an
        // ordinary quit.
        ASSERT_FALSE(visibleWindow("^Ventrix$").empty()) << ventrix->err();
        test.quit(*ventrix);
        EXPECT_EQ(ventrix->waitForExit(kLimit), 0) << ventrix->err();
        const std::string machine = readText(sandbox.machinePath());
        EXPECT_EQ(keyData(machine, "F0Md"), "00");
        EXPECT_EQ(keyData(machine, "F1Md"), "00");
        // The fans' modes alone could also be automatic because nothing ever forced them; the last
        // engine run shows that a release was really made.
        EXPECT_EQ(sandbox.engineCommands().back(), "--set-all-auto");
    }
}

TEST(DesktopApp, ShowWindowOnAShownActiveWindowKeepsItShown) {
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    const std::string window = visibleWindow(kWindowPattern);
    X11Display::pressKeys(window, "shift"); // focused: the window is active
    // Twice, so that an action which toggled the window instead of showing it would be caught on
    // its first round, and one that changed its mind later on the second.
    for (int times = 0; times < 2; ++times) {
        ApplicationBus::activate("show-window");
        ApplicationBus::state("active-preset"); // answered after the activation
        EXPECT_FALSE(X11Display::windowsNamed(kWindowPattern, true).empty()) << times;
    }
    stop(*ventrix);
}

// A window fits an 800x600 screen with a panel, and the size the user gave it comes back at the next start.
TEST(DesktopApp, TheWindowFitsASmallScreenAndKeepsItsSizeAcrossARestart) {
    DesktopSandbox sandbox;
    {
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
        const std::string window = visibleWindow(kWindowPattern);
        int minimumWidth = 0, minimumHeight = 0;
        std::sscanf(X11Display::minimumSize(window).c_str(), "%dx%d", &minimumWidth, &minimumHeight);
        EXPECT_GT(minimumWidth, 0);
        EXPECT_LE(minimumWidth, 790) << X11Display::minimumSize(window);
        EXPECT_LE(minimumHeight, 520)
            << "600 less a panel and a title bar: " << X11Display::minimumSize(window);

        std::system(("xdotool windowsize " + window + " 900 610").c_str());
        EXPECT_TRUE(eventually([&] { return X11Display::size(window) == "900x610"; }, kLimit))
            << X11Display::size(window);
        stop(*ventrix);
    }
    EXPECT_NE(readText(sandbox.configFolder() + "/state.ini").find("VentrixWindowSize=900x610"),
              std::string::npos)
        << readText(sandbox.configFolder() + "/state.ini");
    auto again = sandbox.launch();
    ASSERT_TRUE(logged(*again, R"("push":1)")) << again->err();
    EXPECT_EQ(X11Display::size(visibleWindow(kWindowPattern)), "900x610");
    stop(*again);
}

TEST(DesktopApp, TheWindowMenuSpeaksALinuxDesktopsWords) {
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    std::vector<std::string> labels;
    for (const auto& item : ApplicationBus::submenu("Window"))
        labels.push_back(item.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Show in Top Bar", "Minimize", "Maximize",
                                                "Close Window (Keep in Top Bar)", "Raise All Windows"}));
    stop(*ventrix);
}

TEST(DesktopApp, AboutAndManualKeysHideAndBringAllToFrontRaiseOnlyOpenWindows) {
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    const auto shown = [](const char* title) { return !visibleWindow(title).empty(); };
    const char* about = "^About Ventrix$";
    const char* manual = "Manual & Support$";

    // The manual's key as the manual and the menu name it: Ctrl with the key that bears "?" (Shift and /).
    X11Display::pressKeys(visibleWindow(kWindowPattern), "ctrl+shift+slash");
    ASSERT_TRUE(eventually([&] { return shown(manual); }, kLimit));
    X11Display::pressKeys(visibleWindow(manual), "Escape");
    ASSERT_TRUE(noVisibleWindow(manual));

    for (const char* keys : {"Escape", "ctrl+w"}) {
        SCOPED_TRACE(keys);
        for (const char* title : {about, manual}) {
            ApplicationBus::activate(std::string(title) == about ? "show-about" : "show-help");
            ASSERT_TRUE(shown(title)) << title;
            X11Display::pressKeys(visibleWindow(title), keys);
            EXPECT_TRUE(noVisibleWindow(title)) << title;
        }
    }

    // Hide takes every window of ours away.
    ApplicationBus::activate("show-about");
    ApplicationBus::activate("show-help");
    ASSERT_TRUE(shown(about) && shown(manual));
    ApplicationBus::activate("hide");
    for (const char* title : {about, manual, kWindowPattern.c_str()})
        EXPECT_TRUE(noVisibleWindow(title)) << title;

    // A main window closed with Ctrl+W stays closed; the About window open behind it comes forward.
    ApplicationBus::activate("show-window");
    X11Display::pressKeys(visibleWindow(kWindowPattern), "ctrl+w");
    ASSERT_TRUE(noVisibleWindow(kWindowPattern));
    ApplicationBus::activate("show-about");
    ASSERT_TRUE(shown(about));
    ApplicationBus::activate("bring-all-to-front");
    ApplicationBus::state("active-preset");
    EXPECT_TRUE(X11Display::windowsNamed(kWindowPattern, true).empty());
    EXPECT_TRUE(shown(about));

    // Ctrl+Q quits from the About window too, handing the fans back.
    X11Display::pressKeys(visibleWindow(about), "ctrl+q");
    EXPECT_EQ(ventrix->waitForExit(kLimit), 0) << ventrix->err();
    EXPECT_EQ(sandbox.engineCommands().back(), "--set-all-auto");
}

// Whatever the desktop prefers, the dashboard's theme is that of every window of ours: the main
// window and its menu bar, About and the manual (its page too).
TEST(DesktopApp, AboutAndTheManualFollowTheDashboardThemeNotTheDesktop) {
    struct Case {
        const char* name;
        const char* theme;
        bool desktopDark;
        const char* mainVariant;
        bool secondaryDark;
    };
    for (const Case& test : {Case{"dark dashboard, light desktop", "graphite", false, "\"dark\"", true},
                             Case{"light dashboard, dark desktop", "light", true, "\"light\"", false}}) {
        SCOPED_TRACE(test.name);
        DesktopSandbox sandbox;
        sandbox.saveSettings(std::string(R"({"theme": ")") + test.theme + "\"}");
        const std::string gtkFolder =
            std::filesystem::path(sandbox.configFolder()).parent_path().string() + "/gtk-3.0";
        std::filesystem::create_directories(gtkFolder);
        writeText(gtkFolder + "/settings.ini", std::string("[Settings]\ngtk-application-prefer-dark-theme=") +
                                                   (test.desktopDark ? "1" : "0") + "\n");
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
        const std::string main = visibleWindow(kWindowPattern);
        // The menu bar above the dashboard is as light or dark as the dashboard.
        const std::string windowShot = screenshotPath(std::string("menubar-") + test.theme);
        EXPECT_TRUE(eventually(
            [&] {
                X11Display::screenshotWindow(main, windowShot);
                const double brightness = meanBrightness(windowShot, 2, 18);
                return std::string(test.theme) == "light" ? brightness > 170 : brightness < 80;
            },
            kLimit))
            << windowShot;
        ApplicationBus::activate("show-about");
        ApplicationBus::activate("show-help");
        EXPECT_TRUE(eventually(
            [&] { return X11Display::property(main, "_GTK_THEME_VARIANT") == test.mainVariant; }, kLimit))
            << X11Display::property(main, "_GTK_THEME_VARIANT");
        for (const char* title : {"^About Ventrix$", "Manual & Support$"}) {
            const std::string window = visibleWindow(title);
            ASSERT_FALSE(window.empty()) << title;
            EXPECT_EQ(X11Display::property(window, "_GTK_THEME_VARIANT") == "\"dark\"", test.secondaryDark)
                << title << " " << X11Display::property(window, "_GTK_THEME_VARIANT");
        }
        // The manual's page itself is as light or dark as the dashboard.
        const std::string manualShot = screenshotPath(std::string("manual-") + test.theme);
        EXPECT_TRUE(eventually(
            [&] {
                X11Display::screenshotWindow(visibleWindow("Manual & Support$"), manualShot);
                const double brightness = meanBrightness(manualShot, 100, 200);
                return test.secondaryDark ? brightness >= 0 && brightness < 80 : brightness > 170;
            },
            kLimit))
            << manualShot;
        X11Display::screenshot(screenshotPath(std::string("themes-") + test.theme));
        stop(*ventrix);
    }
}

} // namespace
