// The desktop application end to end: the real ventrix, WebKitGTK and fanwarden on a simulated
// Mac, under the test's X display and private session bus.
#include "ApplicationBus.h"
#include "DesktopSandbox.h"
#include "FakeNotificationService.h"
#include "MachineText.h"
#include "PanelHost.h"
#include "X11Display.h"

#include <algorithm>
#include <cairo.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 30s;
const std::string kWindowTitle = "Ventrix - Thermal & Fan Controller (MacBookPro16,1)";
const std::string kWindowPattern = "^Ventrix - Thermal & Fan Controller \\(MacBookPro16,1\\)$";
// Full Blast on the simulated MacBook Pro: both fans forced at their maximum.
const std::map<std::string, std::string> kFullBlast = {
    {"F0Md", "01"}, {"F1Md", "01"}, {"F0Tg", "57c0"}, {"F1Tg", "5108"}};

json jsonFile(const std::string& path) {
    json value = json::parse(readText(path), nullptr, false);
    return value.is_object() ? value : json::object();
}

bool logged(VentrixProcess& ventrix, const std::string& text, std::chrono::seconds limit = kLimit) {
    return ventrix.waitForOutput([&](const std::string& out) { return out.find(text) != std::string::npos; },
                                 limit);
}

bool machineShows(const DesktopSandbox& sandbox, const std::map<std::string, std::string>& keys) {
    return eventually([&] { return machineHas(readText(sandbox.machinePath()), keys); }, kLimit);
}

std::string visibleWindow(const std::string& pattern) {
    std::string window;
    eventually(
        [&] {
            const auto windows = X11Display::windowsNamed(pattern, true);
            window = windows.empty() ? "" : windows.front();
            return !window.empty();
        },
        kLimit);
    return window;
}

bool noVisibleWindow(const std::string& pattern) {
    return eventually([&] { return X11Display::windowsNamed(pattern, true).empty(); }, kLimit);
}

void stop(VentrixProcess& ventrix) {
    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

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
    )");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(
        *ventrix,
        R"(state {"push":1,"hw_model":"MacBookPro16,1","active_preset":"Automatic","theme":"graphite","fans":2})"))
        << ventrix->out() << ventrix->err();
    const std::string window = visibleWindow(kWindowPattern);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(X11Display::property(window, "_NET_WM_NAME"), "\"" + kWindowTitle + "\"");
    EXPECT_EQ(X11Display::property(window, "_GTK_THEME_VARIANT"), "\"dark\"");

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
    stop(*ventrix);
}

TEST(DesktopApp, EachPageMessageBecomesItsBridgeOperation) {
    struct Case {
        const char* name;
        const char* settings;
        const char* presets;
        // Runs in the page once the first state has arrived.
        const char* script;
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
             return machineShows(sandbox, kFullBlast) &&
                    eventually([&] { return settingsOf(sandbox).value("active_preset", "") == "Full Blast"; },
                               kLimit);
         }},
        {"setFan", "{}", "{}",
         R"(post({action: "setFan", payload: {index: 1, mode: "Constant", rpm: 3000}});)",
         [&](const DesktopSandbox& sandbox) {
             return machineShows(sandbox, {{"F1Md", "01"}, {"F1Tg", "2ee0"}});
         }},
        {"savePreset", "{}", "{}", R"(post({action: "savePreset", payload: {name: "Quiet"}});)",
         [&](const DesktopSandbox& sandbox) {
             return eventually([&] { return presetsOf(sandbox).contains("Quiet"); }, kLimit);
         }},
        {"deletePreset", "{}", R"({"Old": {"0": {"mode": "Auto"}}, "Keep": {"0": {"mode": "Auto"}}})",
         R"(post({action: "deletePreset", payload: {name: "Old"}});)",
         [&](const DesktopSandbox& sandbox) {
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
        sandbox.writePageCase(std::string("window.onFirstState = () => {") + test.script + "};");
        auto ventrix = sandbox.launch();
        ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->out() << ventrix->err();
        EXPECT_TRUE(test.done(sandbox))
            << readText(sandbox.configFolder() + "/settings.json")
            << readText(sandbox.configFolder() + "/presets.json") << ventrix->out();
        stop(*ventrix);
    }
}

TEST(DesktopApp, PageAlertAndConfirmAreModalVentrixDialogsAndPromptsGetNone) {
    DesktopSandbox sandbox;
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
    for (const Answer& answer : {Answer{"Return", "alert returned"}, Answer{"Return", "confirm true"},
                                 Answer{"Escape", "confirm false"}}) {
        SCOPED_TRACE(answer.pageLog);
        const std::string dialog = visibleWindow("^Ventrix$");
        ASSERT_FALSE(dialog.empty());
        if (first)
            X11Display::screenshot(screenshotPath("page-alert"));
        first = false;
        X11Display::pressKeys(dialog, answer.key);
        EXPECT_TRUE(logged(*ventrix, answer.pageLog)) << ventrix->out();
    }
    EXPECT_TRUE(logged(*ventrix, "prompt null")) << ventrix->out();
    EXPECT_TRUE(X11Display::windowsNamed("^Ventrix$", true).empty());
    stop(*ventrix);
}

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
    for (const Step& step : {Step{"ctrl+a ctrl+x", R"(field "")"}, Step{"ctrl+v", R"(field "fan curve")"},
                             Step{"ctrl+z", R"(field "")"}}) {
        SCOPED_TRACE(step.keys);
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
    const auto theme = [&] { return jsonFile(sandbox.configFolder() + "/settings.json").value("theme", ""); };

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
    EXPECT_EQ(theme(), "light");

    answer("Return");
    EXPECT_TRUE(eventually([&] { return theme() == "graphite"; }, kLimit));
    EXPECT_TRUE(machineShows(sandbox, {{"F0Md", "00"}, {"F1Md", "00"}}));
    stop(*ventrix);
}

TEST(DesktopApp, SecondLaunchPresentsTheRunningWindowAndExitsAfterHandingTheFansBack) {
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
    EXPECT_EQ(releases(), 2);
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
        ASSERT_TRUE(eventually(ApplicationBus::isRunning, kLimit));
        quit(*ventrix);
        EXPECT_EQ(ventrix->waitForExit(kLimit), 0) << ventrix->err();

        const std::string machine = readText(sandbox.machinePath());
        EXPECT_EQ(keyData(machine, "F0Md"), "00");
        EXPECT_EQ(keyData(machine, "F1Md"), "00");
        const auto commands = sandbox.engineCommands();
        const auto release = std::find(commands.begin(), commands.end(), "--set-all-auto");
        EXPECT_EQ(std::vector<std::string>(release, commands.end()),
                  (std::vector<std::string>{"--set-all-auto", "--set-all-auto"}));
    }
}

TEST(DesktopApp, ToggleActionsFlipTheirSettingAndShowItAsTheirState) {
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
        const auto setting = [&, key = key] {
            return jsonFile(sandbox.configFolder() + "/settings.json").value(key, json()).dump();
        };
        const std::string before = setting();
        ASSERT_TRUE(before == "true" || before == "false") << before;
        const std::string flipped = before == "true" ? "false" : "true";
        EXPECT_EQ(ApplicationBus::state(action), before);
        ApplicationBus::activate(action);
        EXPECT_TRUE(eventually([&] { return setting() == flipped; }, kLimit));
        EXPECT_TRUE(
            eventually([&, action = action] { return ApplicationBus::state(action) == flipped; }, kLimit));
    }

    // The fan command takes the dashboard's payload as JSON text.
    ApplicationBus::activate("set-fan", R"({"index": 0, "mode": "Constant", "rpm": 3000})");
    EXPECT_TRUE(machineShows(sandbox, {{"F0Md", "01"}, {"F0Tg", "2ee0"}}));
    stop(*ventrix);
}

TEST(DesktopApp, StartMinimizedKeepsTheWindowHiddenUntilAskedFor) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"start_minimized": true})");
    auto ventrix = sandbox.launch();
    // Polls go on with the window hidden; the hidden page is not drawn, so it gets no state.
    const auto polls = [&] {
        const auto commands = sandbox.engineCommands();
        return std::count(commands.begin(), commands.end(), "--json");
    };
    ASSERT_TRUE(eventually([&] { return polls() >= 3; }, kLimit)) << ventrix->err();
    EXPECT_TRUE(X11Display::windowsNamed("^Ventrix - Thermal", true).empty());
    EXPECT_FALSE(logged(*ventrix, R"("push":)", std::chrono::seconds(1)));
    // Shown, it gets the latest state at once.
    ApplicationBus::activate("show-window");
    EXPECT_FALSE(visibleWindow(kWindowPattern).empty());
    EXPECT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    stop(*ventrix);
}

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
    return eventually(
        [&] {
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
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* rows = cairo_image_surface_get_data(image);
    for (gint32 y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<guint32*>(rows + y * cairo_image_surface_get_stride(image));
        for (gint32 x = 0; x < width; ++x) {
            const guchar* pixel = argb + (static_cast<gsize>(y) * width + x) * 4;
            const auto premultiplied = [&](int channel) { return pixel[channel] * pixel[0] / 255u; };
            row[x] =
                guint32{pixel[0]} << 24 | premultiplied(1) << 16 | premultiplied(2) << 8 | premultiplied(3);
        }
    }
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
        EXPECT_NE(layout.text.find("Automatic (System Controlled) {on}\nFull Blast (Maximum RPM) {off}\n"),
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

TEST(DesktopApp, WithoutAPanelTheVerboseApplicationSaysSoOnceAndRunsOn) {
    DesktopSandbox sandbox;
    auto ventrix = sandbox.launch({"--verbose"});
    const auto polls = [](int count) {
        return [count](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= count; };
    };
    ASSERT_TRUE(ventrix->waitForOutput(polls(3), kLimit)) << ventrix->err();
    const std::string line =
        "ventrix: no system tray is available; the window and its menu bar stay the way in\n";
    const std::string& err = ventrix->err();
    const auto first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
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

TEST(DesktopApp, AboutAndHelpMessagesOpenTheAboutAndManualWindows) {
    DesktopSandbox sandbox;
    sandbox.writePageCase(R"(window.onFirstState = () => {
        post({action: "openHelp"});
        post({action: "openAbout"});
    };)");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    for (const char* title : {"^About Ventrix$", "Manual & Support$"}) {
        SCOPED_TRACE(title);
        EXPECT_FALSE(visibleWindow(title).empty());
    }
    X11Display::screenshot(screenshotPath("about-and-manual"));
    stop(*ventrix);
}

TEST(DesktopApp, SettingsDriveTheGlobalHotKeysAndTheLoginItem) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"global_hotkeys_enabled": true})");
    sandbox.writePageCase(
        R"(window.onFirstState = () => post({action: "updateSettings", payload: {launch_at_login: true}});)");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(logged(*ventrix, R"("push":1)")) << ventrix->err();
    const std::string entry = std::filesystem::path(sandbox.configFolder()).parent_path().string() +
                              "/autostart/com.halvane.Ventrix.login.desktop";
    EXPECT_TRUE(eventually([&] { return readText(entry).find("/bin/ventrix") != std::string::npos; }, kLimit));
    // Registered at launch from the saved setting.
    X11Display::pressKeys(visibleWindow(kWindowPattern), "ctrl+alt+f");
    EXPECT_TRUE(machineShows(sandbox, kFullBlast));
    stop(*ventrix);
}

TEST(DesktopApp, KilledAppHasItsFansHandedBackByItsCrashGuard) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"active_preset": "Full Blast"})");
    auto ventrix = sandbox.launch();
    ASSERT_TRUE(machineShows(sandbox, kFullBlast)) << ventrix->err();
    ventrix->signal(SIGKILL);
    EXPECT_EQ(ventrix->waitForExit(kLimit), -SIGKILL);
    EXPECT_TRUE(machineShows(sandbox, {{"F0Md", "00"}, {"F1Md", "00"}}));
    EXPECT_EQ(sandbox.engineCommands().back(), "--set-all-auto");
}

TEST(DesktopApp, AReleaseFolderOffersTheMoveBeforeTheWindowAndDecliningLaunchesOnTheSpot) {
    DesktopSandbox sandbox;
    sandbox.saveSettings(R"({"suppress_move_prompt": false})");
    auto ventrix = sandbox.launch();
    const std::string offer = visibleWindow("^Ventrix$");
    ASSERT_FALSE(offer.empty()) << ventrix->err();
    X11Display::screenshot(screenshotPath("move-offer"));
    EXPECT_TRUE(X11Display::windowsNamed("^Ventrix - Thermal", true).empty());
    X11Display::pressKeys(offer, "Escape");
    EXPECT_FALSE(visibleWindow(kWindowPattern).empty());
    EXPECT_TRUE(logged(*ventrix, R"("push":1)"));
    stop(*ventrix);
}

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
    ASSERT_EQ(presetWrites(), 2);

    prepareForSleep(true);
    prepareForSleep(false);
    EXPECT_TRUE(eventually([&] { return presetWrites() == 4; }, kLimit));
    stop(*ventrix);
    g_object_unref(bus);
}

} // namespace
