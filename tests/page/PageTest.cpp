// The dashboard page in the real WebKitGTK: what a user sees for each kind of machine, the exact
// messages its controls post, and that pushes never disturb what the user is doing.
#include "control/CurveControl.h"
#include "PageHarness.h"
#include "ScriptedEngineRunner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// The directory is a string literal set by the build, joined to the name's slash at compile time.
// A fixture that cannot be read comes back as empty text.
std::string fixtureText(const std::string& name) {
    return readPageFile(PAGE_FIXTURES "/" + name + ".json");
}

// Parsing throws on empty or malformed text, so a missing fixture fails its test here instead of
// pushing an empty state. Each call parses afresh, which lets a test change its copy freely.
json fixture(const std::string& name) {
    return json::parse(fixtureText(name));
}

// Test-side helpers that read the page as a user would and drive it with DOM events.
const char* const kPageProbe = R"JS(
window.probe = {
  shown: (el) => el.getClientRects().length > 0,
  texts(selector) {
    return [...document.querySelectorAll(selector)].filter(this.shown).map((e) => e.textContent.trim());
  },
  count(selector) {
    return [...document.querySelectorAll(selector)].filter(this.shown).length;
  },
  sensor(key) {
    const row = document.querySelector(`.sensor-row[data-key="${key}"]`);
    const value = row.querySelector('.sensor-value');
    return [value.textContent, ['cool', 'warm', 'hot'].filter((c) => value.classList.contains(c)).join(' ')];
  },
  fanRow(name) {
    return [...document.querySelectorAll('.fan-row')].find((r) => r.querySelector('.fan-name').textContent === name);
  },
  click(target) {
    const el = typeof target === 'string' ? document.querySelector(target) : target;
    if (!el) throw new Error('nothing to click: ' + target);
    el.click();
  },
  button(text, within = document) {
    const el = [...within.querySelectorAll('button')].find((b) => this.shown(b) && b.textContent.trim() === text);
    if (!el) throw new Error('no button ' + text);
    return el;
  },
  menu(label) {
    this.click(this.button(label, document.getElementById('contextMenu')));
  },
  rightClick(el) {
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
  },
  type(selector, value) {
    const el = document.querySelector(selector);
    el.focus();
    el.value = String(value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  },
  setting(key) {
    return document.querySelector(`#settingsDialog [data-setting="${key}"]`);
  },
  toggle(key) {
    this.setting(key).click();
  },
};
true
)JS";

// One view serves every test, each on a freshly loaded page: starting WebKit is the slow part. It
// goes before the display does.
class SharedView : public testing::Environment {
  public:
    // The view is made on first use, when a test object is built, not while the program's globals
    // are set up. Later calls hand back the same one, with whatever size, page and answers the
    // last test left, and Page::SetUp clears those away.
    static PageHarness& get() {
        if (!view_)
            view_ = std::make_unique<PageHarness>();
        return *view_;
    }
    void TearDown() override { view_.reset(); }

  private:
    // Static, so that tests can reach the view without holding the environment object that
    // googletest owns.
    static inline std::unique_ptr<PageHarness> view_;
};
// Registered while globals are initialised, before the tests run. Googletest takes ownership of
// the object and calls its TearDown after the last test.
testing::Environment* const sharedViewEnvironment = testing::AddGlobalTestEnvironment(new SharedView);

// The base of the page tests. Googletest builds a new object for every test, but they share one
// view, so anything a test changes outside the loaded page has to be put back in SetUp.
class Page : public testing::Test {
  protected:
    void SetUp() override {
        // Size and confirm answer belong to the harness and outlive a page load. An earlier test
        // may have left the window at 980 by 580 or declined a dialog, so both are set again.
        page.resize(1040, 680);
        page.confirmAnswer = true;
        ASSERT_TRUE(page.load(PAGE_DIR "/index.html")) << page.lastError();
        // The probe lives in the page's window object and is lost with each load, so it is
        // installed every time. Its script ends in a bare true, which gives this check a simple
        // value to compare.
        ASSERT_EQ(js(kPageProbe), true);
        // Whatever the page posted or asked while loading is thrown away, so that a test sees only
        // what its own actions cause.
        page.takeMessages();
        page.takeDialogs();
    }

    // Evaluates a script and expects it not to throw. The check is an EXPECT because a function
    // that returns a value cannot use ASSERT; on failure the caller gets null, and the test
    // carries on with the script and its error already reported.
    json js(const std::string& script) {
        auto value = page.evaluate(script);
        EXPECT_TRUE(value) << script << "\n" << page.lastError();
        return value ? *value : json();
    }

    // A state after the first is drawn over a few frames: this waits until all of it is.
    void show(const json& state) {
        // The dumped state is spliced into the script as an object literal. Unlike
        // PageHarness::push, the call has no guard, so a page without the receive function makes
        // the script throw and the check below fail. The promise settles after four animation
        // frames, and only then does evaluateAsync return.
        const auto shown =
            page.evaluateAsync("ventrixReceiveState(" + state.dump() +
                               ");"
                               "for (let i = 0; i < 4; i++) await new Promise(requestAnimationFrame);"
                               "return true;");
        // A fatal failure here leaves show() only; the calling test goes on to its next line.
        ASSERT_TRUE(shown && *shown == true) << page.lastError();
    }

    // Bound when the test object is built, so the first test to run is the one that starts GTK and
    // WebKit.
    PageHarness& page = SharedView::get();
};

// ---- What a user sees -------------------------------------------------------------------------------------

struct SeenCase {
    // The fixture's bare name, without directory or extension.
    const char* fixture;
    // Follows JSON merge patch rules: objects are merged key by key, a null removes its key, and
    // an array is replaced whole. One fan or sensor in a list can therefore not be patched from
    // here; tests that need that edit the state themselves.
    json patch; // merged into the fixture's state before the push
    // Evaluated in the page, usually through the probe. Its texts() and count() skip elements
    // without a layout box, so hidden rows, notes and banners do not count, and texts come trimmed
    // and in document order.
    const char* expression;
    // Compared as JSON. Beware of braces: a list whose items are all pairs starting with a string
    // turns into an object, which is why the tables of readings are wrapped in json::array.
    json expected;
};

// Googletest finds this by argument lookup and uses it to describe the case in its reports, in
// place of a dump of raw bytes.
void PrintTo(const SeenCase& c, std::ostream* out) {
    *out << c.fixture << " " << c.patch.dump() << ": " << c.expression;
}

class WhatTheUserSees : public Page, public testing::WithParamInterface<SeenCase> {};

TEST_P(WhatTheUserSees, AfterAPush) {
    const SeenCase& c = GetParam();
    json state = fixture(c.fixture);
    // Merged before the push, so the page receives one complete state and the patched value is
    // there from its first drawing.
    state.merge_patch(c.patch);
    show(state);
    EXPECT_EQ(js(c.expression), c.expected) << c.fixture << ": " << c.expression;
}

// An empty object leaves the state as it is. A default-made json would not do: it is null, and
// merging a null patch replaces the whole state with null.
const json kNoPatch = json::object();

INSTANTIATE_TEST_SUITE_P(
    States, WhatTheUserSees,
    testing::Values(
        SeenCase{"two-fan-intel", kNoPatch, "probe.texts('.fan-name')", {"Left Side", "Right Side"}},
        SeenCase{"two-fan-intel", kNoPatch, "probe.texts('.fan-rpm')", {"2,887 RPM", "2,790 RPM"}},
        SeenCase{"two-fan-intel",
                 kNoPatch,
                 "probe.texts('.fan-detail')",
                 {"CPU Core (Average) • 58°C", "Fixed speed at 3,200 RPM"}},
        SeenCase{"two-fan-intel",
                 kNoPatch,
                 "probe.texts('.fan-target')",
                 {"Target 2,618 RPM · +269 RPM", "Target 3,200 RPM · −410 RPM"}},
        // The system's own target is shown as such, with no gap that would read as our fault.
        SeenCase{"read-only",
                 kNoPatch,
                 "probe.texts('.fan-target')",
                 {"System target 2,160 RPM", "Target 1,996 RPM · +794 RPM"}},
        SeenCase{"two-fan-intel", kNoPatch, "probe.count('.speed-control')", 7},
        // Colour bands are judged in Celsius, whatever the unit shown.
        SeenCase{
            "two-fan-intel", kNoPatch, "['TC0D','TC0E','TC4C','TC1C'].map(k => probe.sensor(k))",
            json::array({{"81.0 °C", "hot"}, {"79.9 °C", "warm"}, {"65.0 °C", "warm"}, {"64.9 °C", "cool"}})},
        SeenCase{
            "fahrenheit", kNoPatch, "['TC0D','TC0E','TC4C','TC1C'].map(k => probe.sensor(k))",
            json::array(
                {{"177.8 °F", "hot"}, {"175.8 °F", "warm"}, {"149.0 °F", "warm"}, {"148.8 °F", "cool"}})},
        SeenCase{"fahrenheit", kNoPatch, "probe.texts('#primaryTemp')", {"136.3 °F"}},
        SeenCase{"two-fan-intel",
                 kNoPatch,
                 "[statusPill.dataset.kind, statusText.textContent]",
                 {"ok", "Full control"}},
        SeenCase{"read-only",
                 kNoPatch,
                 "[statusPill.dataset.kind, statusText.textContent]",
                 {"readonly", "Read-only · Authorize"}},
        SeenCase{"failsafe",
                 kNoPatch,
                 "[statusPill.dataset.kind, probe.count('#failsafeBanner')]",
                 {"failsafe", 1}},
        SeenCase{"two-fan-intel", kNoPatch, "probe.count('#failsafeBanner')", 0},
        // A failed save is said, with its folder and reason, until a save works again.
        SeenCase{
            "two-fan-intel",
            json{{"save_error", "Cannot save presets in /home/u/.config/Ventrix: No space left on device"}},
            "probe.texts('#saveErrorBanner span')",
            {"Cannot save presets in /home/u/.config/Ventrix: No space left on device.",
             "Your changes stay in force while Ventrix runs; it tries again at the next change and when "
             "it quits."}},
        SeenCase{"two-fan-intel", kNoPatch, "probe.count('#saveErrorBanner')", 0},
        SeenCase{"failsafe",
                 kNoPatch,
                 "probe.texts('.fan-row .badge')",
                 {"Safety Failsafe (Max)", "Safety Failsafe (Max)"}},
        // A refused write is shown, not swallowed.
        SeenCase{"read-only",
                 kNoPatch,
                 "[writeTile.dataset.outcome, lastWrite.textContent, lastWriteNote.textContent]",
                 {"failed", "Failed", "3,000 RPM · Fan writes need the privileged engine."}},
        SeenCase{"two-fan-intel",
                 kNoPatch,
                 "[writeTile.dataset.outcome, lastWrite.textContent]",
                 {"ok", "Accepted"}},
        SeenCase{
            "fanless", kNoPatch, "[writeTile.dataset.outcome, lastWrite.textContent]", {"none", "None yet"}},
        SeenCase{"fanless",
                 kNoPatch,
                 "[probe.count('.speed-control'), probe.count('.fan-row'), probe.count('#fanlessNote'), "
                 "probe.count('.presets-panel'), probe.count('.sensor-row')]",
                 {0, 0, 1, 0, 14}},
        SeenCase{"apple-silicon",
                 kNoPatch,
                 "[probe.texts('.fan-name'), probe.count('.sensor-row')]",
                 {{"Fan 1", "Fan 2"}, 22}},
        SeenCase{"forty-sensors", kNoPatch, "document.querySelectorAll('.sensor-row').length", 40},
        SeenCase{"two-fan-intel", kNoPatch, "probe.texts('.preset-name')", {"Quiet Desk", "Render Farm"}},
        SeenCase{"two-fan-intel",
                 json{{"active_preset", "Render Farm"}},
                 "probe.texts('.preset-row.active .preset-name')",
                 {"Render Farm"}},
        SeenCase{"two-fan-intel",
                 json{{"active_preset", "Full Blast"}},
                 "probe.texts('.builtin[aria-pressed=true] .builtin-name')",
                 {"Full Blast (Maximum RPM)"}},
        SeenCase{"two-fan-intel", json{{"theme", "nordic"}}, "document.body.dataset.theme", "nordic"},
        SeenCase{"two-fan-intel", json{{"theme", "sepia"}}, "document.body.dataset.theme", "graphite"},
        SeenCase{"two-fan-intel",
                 json{{"topbar_sensor", "TC0P"}},
                 "probe.texts('#primarySensorName')",
                 {"CPU Proximity"}},
        SeenCase{"two-fan-intel",
                 json{{"topbar_fan", 1}},
                 "probe.texts('#primaryFanName, #primaryRpm')",
                 {"Right Side", "2,790 RPM"}}));

// The banner goes with the first state that has no failed save.
TEST_F(Page, ASaveErrorShowsUntilAStateHasNone) {
    json unsaved = fixture("two-fan-intel");
    unsaved["save_error"] = "Cannot save settings in /home/u/.config/Ventrix: Is a directory";
    show(unsaved);
    EXPECT_EQ(js("probe.count('#saveErrorBanner')"), 1);
    show(fixture("two-fan-intel"));
    EXPECT_EQ(js("probe.count('#saveErrorBanner')"), 0);
}

// Where the application installs no engine (a system package, a simulated Mac), the pill offers none.
TEST_F(Page, AReadOnlyEngineThatCannotBeInstalledHereOffersNoInstallation) {
    js("window.ventrixEngineInstallable = false; true");
    show(fixture("read-only"));
    EXPECT_EQ(js("[statusPill.dataset.kind, statusText.textContent, statusPill.getAttribute('aria-disabled')]"),
              json({"readonly", "Read-only", "true"}));
    js("probe.click('#statusPill'); true");
    EXPECT_EQ(json(page.takeMessages()), json::array());
}

// A Mac whose driver takes no fan writes says why in the pill and in the last-write card, before any write
// and after one; installing the engine would not help, so the pill offers no installation.
TEST_F(Page, ADriverThatTakesNoFanWritesSaysWhy) {
    const std::string reason = "the kernel's macsmc_hwmon driver allows fan control only with fan_control=1";
    const std::string said = "The kernel's macsmc_hwmon driver allows fan control only with fan_control=1.";
    const char* pill = "[statusPill.dataset.kind, statusText.textContent, statusPill.title, "
                       "statusPill.getAttribute('aria-disabled')]";
    const char* card = "[writeTile.dataset.outcome, lastWrite.textContent, lastWriteNote.textContent]";

    json state = fixture("apple-silicon");
    state["fan_writes_refused"] = reason;
    state.erase("last_hw_write");
    show(state);
    EXPECT_EQ(js(pill), json({"readonly", "Read-only · needs fan_control=1", said, "true"}));
    EXPECT_EQ(js(card), json({"none", "Needs fan_control=1", said}));
    EXPECT_EQ(js("lastWriteNote.title"), said);

    state["last_hw_write"] = {{"ok", false}, {"note", reason}, {"euid", 0}};
    show(state);
    EXPECT_EQ(js(card), json({"failed", "Failed", said}));

    state["is_root"] = false;
    show(state);
    EXPECT_EQ(js(pill), json({"readonly", "Read-only · needs fan_control=1", said, "true"}));
    js("probe.click('#statusPill'); true");
    EXPECT_EQ(json(page.takeMessages()), json::array());
}

// ---- What the controls post -----------------------------------------------------------------------------

struct CommandCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* fixture;
    // Statements for the page, run with the probe at hand. Its button() wants a visible button
    // with exactly this text and throws when there is none, so a renamed control fails the case.
    // Its type() fires input and change itself, because setting a value from script fires neither.
    const char* actions;
    // The complete list: a message too many fails the case just as a missing one does. An empty
    // array therefore states that the actions must post nothing.
    json expected; // the messages, in order
    // The answer to confirm dialogs. Only the declined deletion sets it to false, and there the
    // page must keep quiet.
    bool confirmAnswer = true;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class ControlsPost : public Page, public testing::WithParamInterface<CommandCase> {};

TEST_P(ControlsPost, ExactlyTheseMessages) {
    const CommandCase& c = GetParam();
    show(fixture(c.fixture));
    // Set before the actions run, since the dialog is answered while they are still running.
    page.confirmAnswer = c.confirmAnswer;
    // The arrow function gives the actions a scope of their own, so they can declare constants and
    // end in any statement. The trailing true is the value handed back. An exception thrown by the
    // actions, such as a case's own check on the fields, makes js() report a failure.
    js(std::string("(() => {") + c.actions + "})(), true");
    EXPECT_EQ(json(page.takeMessages()), c.expected) << c.name;
}

// Builds the envelope the page posts. Without a payload it holds an empty object, not null, and
// the comparison tells the two apart.
json message(const char* action, json payload = json::object()) {
    return {{"action", action}, {"payload", std::move(payload)}};
}

const char* const kControlFirstFan = "probe.click(probe.button('Control ▾', probe.fanRow('Left Side')));";

INSTANTIATE_TEST_SUITE_P(
    Commands, ControlsPost,
    testing::Values(
        CommandCase{"Auto",
                    "two-fan-intel",
                    "probe.click(probe.button('Auto', probe.fanRow('Right Side')))",
                    {message("setFan", {{"mode", "Auto"}, {"index", 1}})}},
        CommandCase{
            "HalfSpeed",
            "two-fan-intel",
            "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('50 % speed')",
            {message("setFan", {{"mode", "Constant"}, {"index", 0}, {"rpm", 3888}})}},
        CommandCase{"Maximum",
                    "two-fan-intel",
                    "probe.click(probe.button('Control ▾', probe.fanRow('Right Side'))); probe.menu('Maximum "
                    "(5,186 RPM)')",
                    {message("setFan", {{"mode", "Constant"}, {"index", 1}, {"rpm", 5186}})}},
        CommandCase{
            "QuickCurve",
            "two-fan-intel",
            "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Sensor curve')",
            {message("setFan", {{"mode", "Sensor"},
                                {"index", 0},
                                {"sensor_key", "TC_AVG"},
                                {"min_temp", 60},
                                {"max_temp", 85}})}},
        CommandCase{
            "CustomRpm",
            "two-fan-intel",
            "probe.click(probe.button('Control ▾', probe.fanRow('Right Side'))); probe.menu('Custom speed…');"
            "probe.type('#speedRpm', 4000); probe.click('#applyFan')",
            {message("setFan", {{"mode", "Constant"}, {"index", 1}, {"rpm", 4000}})}},
        CommandCase{
            "CustomRpmHeldToRange",
            "two-fan-intel",
            "probe.click(probe.button('Control ▾', probe.fanRow('Right Side'))); probe.menu('Custom speed…');"
            "probe.type('#speedRpm', 9000); probe.click('#applyFan')",
            {message("setFan", {{"mode", "Constant"}, {"index", 1}, {"rpm", 5186}})}},
        CommandCase{
            "CustomPercentage",
            "two-fan-intel",
            "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Custom speed…');"
            "probe.type('#speedPct', 25); probe.click('#applyFan')",
            {message("setFan", {{"mode", "Constant"}, {"index", 0}, {"rpm", 3024}})}},
        CommandCase{
            "SliderKeepsFieldsInStep",
            "two-fan-intel",
            "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Custom speed…');"
            "probe.type('#speedSlider', 5616);"
            "if (speedRpm.value !== '5616' || speedPct.value !== '100') throw new Error(speedRpm.value + ' ' "
            "+ speedPct.value);"
            "probe.click('#applyFan')",
            {message("setFan", {{"mode", "Constant"}, {"index", 0}, {"rpm", 5616}})}},
        CommandCase{"AllFansPercentage",
                    "two-fan-intel",
                    "probe.click('[data-all=\"50\"]')",
                    {message("setFan", {{"mode", "Constant"}, {"index", -1}, {"pct", 50}})}},
        CommandCase{"AllFansAuto",
                    "two-fan-intel",
                    "probe.click('[data-all=\"auto\"]')",
                    {message("setFan", {{"mode", "Auto"}, {"index", -1}})}},
        CommandCase{
            "CurveWithTemperaturesAndPreset",
            "two-fan-intel",
            "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Edit curve…');"
            "probe.click('#curveSensors input[value=TC_AVG]'); probe.click('#curveSensors "
            "input[value=TC0P]');"
            "probe.type('#curveStart', 50); probe.type('#curveEnd', 78);"
            "probe.type('#fanPresetName', '  Evening  '); probe.click('#applyFan')",
            {message("setFan", {{"mode", "Sensor"},
                                {"index", 0},
                                {"sensor_key", "TC0P"},
                                {"min_temp", 50},
                                {"max_temp", 78},
                                {"preset_name", "Evening"}})}},
        CommandCase{
            "CurveEditedInFahrenheit",
            "fahrenheit",
            "probe.click(probe.button('Control ▾', probe.fanRow('Right Side'))); probe.menu('Edit curve…');"
            "probe.type('#curveStart', 140); probe.type('#curveEnd', 185); probe.click('#applyFan')",
            {message("setFan", {{"mode", "Sensor"},
                                {"index", 1},
                                {"sensor_key", "TC_AVG"},
                                {"min_temp", 60},
                                {"max_temp", 85}})}},
        CommandCase{"BuiltInPreset",
                    "two-fan-intel",
                    "probe.click('.builtin[data-preset=\"Full Blast\"]')",
                    {message("activatePreset", {{"preset", "Full Blast"}})}},
        CommandCase{"CustomPreset",
                    "two-fan-intel",
                    "probe.click(probe.button('Activate', document.querySelectorAll('.preset-row')[1]))",
                    {message("activatePreset", {{"preset", "Render Farm"}})}},
        CommandCase{"DeleteConfirmed",
                    "two-fan-intel",
                    "probe.click(document.querySelector('.preset-row .danger'));"
                    "probe.click(probe.button('Delete Preset', document.getElementById('confirmDialog')))",
                    {message("deletePreset", {{"name", "Quiet Desk"}})}},
        CommandCase{"DeleteDeclined", "two-fan-intel",
                    "probe.click(document.querySelector('.preset-row .danger'));"
                    "probe.click(probe.button('Cancel', document.getElementById('confirmDialog')))",
                    json::array()},
        CommandCase{
            "SavePreset",
            "two-fan-intel",
            "probe.click('#newPreset'); probe.type('#presetName', '  Night  '); probe.click('#savePreset')",
            {message("savePreset", {{"name", "Night"}})}},
        CommandCase{
            "SavePresetFromMenu",
            "two-fan-intel",
            "openCreatePresetFromMenu(); probe.type('#presetName', 'Night'); probe.click('#savePreset')",
            {message("savePreset", {{"name", "Night"}})}},
        CommandCase{
            "BlankPresetNameIsNotSent", "two-fan-intel",
            "openCreatePresetFromMenu(); probe.type('#presetName', '   '); probe.click('#savePreset')",
            json::array()},
        CommandCase{"SettingsPatchHoldsOnlyChanges",
                    "two-fan-intel",
                    "openSettingsModal(); probe.toggle('failsafe_enabled'); "
                    "probe.type('[data-setting=failsafe_temp_c]', 90);"
                    "probe.type('[data-setting=hysteresis_c]', 3.5); "
                    "probe.type('[data-setting=control_sensor]', 'TC0P');"
                    "probe.click('#saveSettings')",
                    {message("updateSettings", {{"failsafe_enabled", false},
                                                {"failsafe_temp_c", 90},
                                                {"hysteresis_c", 3.5},
                                                {"control_sensor", "TC0P"}})}},
        CommandCase{"SettingsInFahrenheit",
                    "fahrenheit",
                    "openSettingsModal(); if (probe.setting('failsafe_temp_c').value !== '203') throw new "
                    "Error('shown');"
                    "probe.type('[data-setting=failsafe_temp_c]', 194); "
                    "probe.type('[data-setting=thermal_alert_temp_c]', 200);"
                    "probe.click('#saveSettings')",
                    {message("updateSettings", {{"failsafe_temp_c", 90}, {"thermal_alert_temp_c", 93.33}})}},
        CommandCase{"TopBarPreviewIsLiveAndCancelUndoesIt",
                    "two-fan-intel",
                    "openSettingsModal(); probe.toggle('topbar_show_rpm'); "
                    "probe.type('[data-setting=topbar_fan]', 1);"
                    "probe.toggle('failsafe_enabled'); probe.click(probe.button('Cancel', "
                    "document.getElementById('settingsDialog')))",
                    {message("updateSettings", {{"topbar_show_rpm", false}}),
                     message("updateSettings", {{"topbar_fan", 1}}),
                     message("updateSettings", {{"topbar_show_rpm", true}, {"topbar_fan", 0}})}},
        CommandCase{
            "PowerPresetChoices",
            "two-fan-intel",
            "openSettingsModal(); const choices = [...probe.setting('preset_on_battery').options]"
            ".map((o) => o.textContent).join('|');"
            "if (choices !== 'Do nothing|Automatic (System Controlled)|Full Blast (Maximum RPM)|"
            "CPU Cooling Curve (60°C - 85°C)|Quiet Desk|"
            "Render Farm') throw new Error(choices);"
            "probe.type('[data-setting=preset_on_battery]', 'Quiet Desk'); probe.click('#saveSettings')",
            {message("updateSettings", {{"preset_on_battery", "Quiet Desk"}})}},
        CommandCase{
            "PowerPresetWhoseNameIsGoneIsShownMissingAndKept", "two-fan-intel",
            "ventrixReceiveState(Object.assign({}, state, {preset_on_ac: 'Gone'})); openSettingsModal();"
            "const shown = probe.setting('preset_on_ac').selectedOptions[0].textContent;"
            "if (shown !== 'Gone (missing)') throw new Error(shown); probe.click('#saveSettings')",
            json::array()},
        // Shown on the page at once, and put back by Cancel; an unknown theme reads as the first.
        CommandCase{"ThemeByName",
                    "two-fan-intel",
                    "openSettingsModal(); const names = [...document.querySelectorAll('#themeChoices label')]"
                    ".map((l) => l.textContent).join('|');"
                    "if (names !== 'Graphite Slate|Midnight OLED|Nordic Frost|Emerald Carbon|Light') "
                    "throw new Error(names);"
                    "probe.click('#themeChoices input[value=nordic]');"
                    "probe.click(probe.button('Cancel', document.getElementById('settingsDialog')))",
                    {message("updateSettings", {{"theme", "nordic"}}),
                     message("updateSettings", {{"theme", "graphite"}})}},
        CommandCase{"ThemeKept", "two-fan-intel",
                    "ventrixReceiveState(Object.assign({}, state, {theme: 'sepia'})); openSettingsModal();"
                    "if (!document.querySelector('#themeChoices input[value=graphite]').checked) "
                    "throw new Error('unchecked'); probe.click('#saveSettings')",
                    json::array()},
        CommandCase{
            "SensorToTopBar",
            "two-fan-intel",
            "probe.rightClick(document.querySelectorAll('.sensor-row')[14]); probe.menu('Use in top bar')",
            {message("updateSettings", {{"topbar_sensor", "TC0P"}})}},
        CommandCase{"SensorToControl",
                    "two-fan-intel",
                    "probe.click(document.querySelectorAll('.sensor-row')[14].querySelector('.icon-button'));"
                    "probe.menu('Use as control sensor')",
                    {message("updateSettings", {{"control_sensor", "TC0P"}})}},
        CommandCase{"CurveFromSensor",
                    "two-fan-intel",
                    "probe.rightClick(document.querySelectorAll('.sensor-row')[14]); probe.menu('New curve "
                    "from this sensor…');"
                    "probe.click('#applyFan')",
                    {message("setFan", {{"mode", "Sensor"},
                                        {"index", 0},
                                        {"sensor_key", "TC0P"},
                                        {"min_temp", 55},
                                        {"max_temp", 80}})}},
        CommandCase{"FanToTopBar",
                    "two-fan-intel",
                    "probe.rightClick(probe.fanRow('Right Side')); probe.menu('Use in top bar')",
                    {message("updateSettings", {{"topbar_fan", 1}})}},
        CommandCase{"ExportImport",
                    "two-fan-intel",
                    "probe.click('#exportPresets'); probe.click('#importPresets')",
                    {message("exportPresets"), message("importPresets")}},
        CommandCase{"Authorize", "read-only", "probe.click('#statusPill')", {message("authorizeSMC")}},
        CommandCase{"NoAuthorizeWhenPrivileged", "two-fan-intel", "probe.click('#statusPill')",
                    json::array()},
        CommandCase{"RestoreDefaults",
                    "two-fan-intel",
                    "openSettingsModal(); probe.click('#resetDefaults')",
                    {message("resetDefaults")}},
        CommandCase{"HelpAndAbout",
                    "two-fan-intel",
                    "probe.click('#openHelp'); openSettingsModal(); probe.click('#openAbout')",
                    {message("openHelp"), message("openAbout")}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The curve editor takes one or more sensors and how they combine: it loads a curve's list from the
// snapshot, shows the combined reading on the curve, and posts the list only when there are several.
TEST_F(Page, TheCurveEditorTakesSeveralSensors) {
    json state = fixture("two-fan-intel");
    state["fans"][0]["curve"] = {{"combine", "average"},
                                 {"max_temp", 80.0},
                                 {"min_temp", 50.0},
                                 {"reading_c", 50.79},
                                 {"sensor_keys", {"TC0P", "TG0P"}}};
    show(state);
    const std::string open =
        "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Edit curve…');";
    js(open + std::string(" true"));
    EXPECT_EQ(js("[[...document.querySelectorAll('#curveSensors input:checked')].map((box) => box.value), "
                 "curveCombine.value, curveCombine.disabled, curveStart.value, curveEnd.value]"),
              json({json({"TC0P", "TG0P"}), "average", false, "50", "80"}));
    EXPECT_EQ(js("curveReadout.textContent.split(' → ')[0]"), "The average of 2 sensors now 50.8 °C");

    // The hottest of three, then applied: the first ticked stands as the rule's sensor.
    js("probe.click('#curveSensors input[value=TC_AVG]'); curveCombine.value = 'max'; "
       "curveCombine.dispatchEvent(new Event('input')); true");
    EXPECT_EQ(js("curveReadout.textContent.split(' → ')[0]"), "The hottest of 3 sensors now 57.9 °C");
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/curve-editor-three-sensors.png"));
    js("probe.click('#applyFan'); true");
    EXPECT_EQ(json(page.takeMessages()),
              json::array({message("setFan", {{"mode", "Sensor"},
                                              {"index", 0},
                                              {"sensor_key", "TC0P"},
                                              {"min_temp", 50},
                                              {"max_temp", 80},
                                              {"sensor_keys", {"TC0P", "TG0P", "TC_AVG"}},
                                              {"combine", "max"}})}));

    // In the smallest window the longer editor scrolls under its actions, which stay in view.
    page.resize(980, 580);
    js(open + std::string(" true"));
    EXPECT_EQ(js(R"JS(['Cancel', 'Apply'].map((text) => {
          const box = probe.button(text, document.getElementById('fanDialog')).getBoundingClientRect();
          const centre = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return box.bottom <= innerHeight && centre !== null && centre.textContent === text;
        }))JS"),
              json({true, true}));
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/curve-editor-980x580.png"));
    js("probe.click(probe.button('Cancel', document.getElementById('fanDialog'))); true");

    // Down to one sensor: the single-sensor rule, with nothing to combine.
    js(open + std::string(" true"));
    EXPECT_EQ(js("curveCombine.disabled"), false);
    js("probe.click('#curveSensors input[value=TC0P]'); true");
    EXPECT_EQ(js("curveCombine.disabled"), true);
    js("probe.click('#applyFan'); true");
    EXPECT_EQ(json(page.takeMessages()),
              json::array({message("setFan", {{"mode", "Sensor"},
                                              {"index", 0},
                                              {"sensor_key", "TG0P"},
                                              {"min_temp", 50},
                                              {"max_temp", 80}})}));
}

// The Intel MacBook Pro with what the kernel reads beside its SMC: its processor package and a drive.
const std::string kDriveKey = "hwmon/nvme/S4EWNF0M123456A/Composite";
const std::string kPackageKey = "hwmon/coretemp/coretemp.0/Package id 0";

// Each after the last of its group, as the control loop lists them.
json withKernelSensors(json state) {
    const auto addToGroup = [&](json sensor) {
        json& sensors = state["sensors"];
        auto last = sensors.end();
        for (auto it = sensors.begin(); it != sensors.end(); ++it)
            if ((*it)["group"] == sensor["group"])
                last = it + 1;
        sensors.insert(last, std::move(sensor));
    };
    addToGroup({{"key", kPackageKey},
                {"name", "CPU Package (coretemp)"},
                {"group", "CPU"},
                {"icon", "cpu"},
                {"type", "hwmon"},
                {"celsius", 58.0},
                {"fahrenheit", 136.4}});
    addToGroup({{"key", kDriveKey},
                {"name", "Samsung SSD 970 EVO Plus 1TB (nvme)"},
                {"group", "Storage"},
                {"icon", "ssd"},
                {"type", "hwmon"},
                {"celsius", 71.0},
                {"fahrenheit", 159.8}});
    return state;
}

// Hidden sensors leave the list and the top-bar choices; the list's menu shows them again, one or all.
TEST_F(Page, HiddenSensorsLeaveTheListUntilItsMenuShowsThemAgain) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    json state = withKernelSensors(fixture("two-fan-intel"));
    state["hidden_sensors"] = json::array();
    show(state);
    const std::string listed = "[...document.querySelectorAll('.sensor-row')].map((row) => row.dataset.key)";
    EXPECT_EQ(js(listed + ".filter((key) => key.startsWith('hwmon/'))"), json({kPackageKey, kDriveKey}));
    EXPECT_EQ(js("[sensorCount.textContent, probe.shown(sensorListMenu)]"), json({"30 readings", false}));
    js("document.querySelector('.sensor-row[data-key=\"" + kDriveKey + "\"]').scrollIntoView(); true");
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/sensors-kernel.png"));

    js("probe.rightClick(document.querySelector('.sensor-row[data-key=\"" + kDriveKey +
       "\"]')); probe.menu('Hide from list'); true");
    EXPECT_EQ(json(page.takeMessages()),
              json::array({message("updateSettings", {{"hidden_sensors", {kDriveKey}}})}));

    // A sensor that is not reported now stays hidden by its key.
    state["hidden_sensors"] = {"TC0P", kDriveKey, "hwmon/nvme/GONE/Composite"};
    show(state);
    EXPECT_EQ(js(listed + ".filter((key) => key === 'TC0P' || key.startsWith('hwmon/'))"),
              json({kPackageKey}));
    EXPECT_EQ(js("[sensorCount.textContent, probe.shown(sensorListMenu)]"),
              json({"28 readings, 2 hidden", true}));
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/sensors-hidden.png"));
    js("probe.click(sensorListMenu); true");
    EXPECT_EQ(js("probe.texts('#contextMenu .menu-item')"),
              json({"Show CPU Proximity", "Show Samsung SSD 970 EVO Plus 1TB (nvme)",
                    "Show hwmon/nvme/GONE/Composite", "Show all hidden sensors"}));
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/sensors-hidden-menu.png"));
    js("probe.menu('Show Samsung SSD 970 EVO Plus 1TB (nvme)'); true");
    js("probe.click(sensorListMenu); probe.menu('Show all hidden sensors'); true");
    EXPECT_EQ(
        json(page.takeMessages()),
        json::array({message("updateSettings", {{"hidden_sensors", {"TC0P", "hwmon/nvme/GONE/Composite"}}}),
                     message("updateSettings", {{"hidden_sensors", json::array()}})}));

    // The top-bar choices leave them out, but for the one chosen now; the control sensor may be any.
    state["topbar_sensor"] = "TC0P";
    show(state);
    js("openSettingsModal(); true");
    const auto options = [&](const char* key) {
        return js("[...probe.setting('" + std::string(key) + "').options].map((o) => o.value)");
    };
    const json topbar = options("topbar_sensor");
    EXPECT_EQ(std::count(topbar.begin(), topbar.end(), json(kDriveKey)), 0);
    EXPECT_EQ(std::count(topbar.begin(), topbar.end(), json(kPackageKey)), 1);
    EXPECT_EQ(std::count(topbar.begin(), topbar.end(), json("TC0P")), 1);
    EXPECT_EQ(topbar.size(), 29u);
    EXPECT_EQ(options("control_sensor").size(), 30u);
}

// "The hotter of the SMC's CPU proximity and the NVMe drive", the drive hidden from the list: the
// editor shows the pair ticked with their readings and applies them as they are.
TEST_F(Page, TheCurveEditorMixesSMCAndKernelSensors) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    json state = withKernelSensors(fixture("two-fan-intel"));
    state["hidden_sensors"] = {kDriveKey};
    state["fans"][0]["curve"] = {{"combine", "max"},
                                 {"max_temp", 80.0},
                                 {"min_temp", 50.0},
                                 {"reading_c", 71.0},
                                 {"sensor_keys", {"TC0P", kDriveKey}}};
    show(state);
    js("probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Edit curve…'); true");
    EXPECT_EQ(js("[...document.querySelectorAll('#curveSensors input:checked')].map((box) => box.value)"),
              json({"TC0P", kDriveKey}));
    EXPECT_EQ(js("curveReadout.textContent.split(' → ')[0]"), "The hottest of 2 sensors now 71.0 °C");
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/curve-editor-smc-and-drive.png"));
    js("probe.click('#curveSensors input[value=\"" + kPackageKey + "\"]'); probe.click('#applyFan'); true");
    EXPECT_EQ(json(page.takeMessages()),
              json::array({message("setFan", {{"mode", "Sensor"},
                                              {"index", 0},
                                              {"sensor_key", "TC0P"},
                                              {"min_temp", 50},
                                              {"max_temp", 80},
                                              {"sensor_keys", {"TC0P", kDriveKey, kPackageKey}},
                                              {"combine", "max"}})}));
}

// A name the application would refuse is refused in the dialog, under its field, with the reason; the
// dialog stays open with what was typed, and nothing goes to the application nor to a native alert.
TEST_F(Page, EachRefusedPresetNameSaysWhy) {
    show(fixture("two-fan-intel"));
    const struct {
        const char* typed; // a script expression
        const char* fault;
    } cases[] = {
        {"'   '", "Enter a name for the preset."},
        {"'Full Blast'",
         "“Full Blast” is the name of a built-in preset (Full Blast (Maximum RPM)): choose another name."},
        {"'CPU Cooling (Sensor)'",
         "“CPU Cooling (Sensor)” is the name of a built-in preset (CPU Cooling Curve (60°C - "
         "85°C)): choose another name."},
        {"'Night\\u0000'", "A preset name cannot contain a NUL character (U+0000)."},
        {"'é'.repeat(201)", "A preset name can have at most 200 characters; this one has 201."},
    };
    for (const auto& c : cases) {
        for (const auto& [open, field, apply, error] :
             {std::tuple{"openCreatePresetFromMenu()", "#presetName", "#savePreset", "presetNameError"},
              std::tuple{"probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); "
                         "probe.menu('Edit curve…')",
                         "#fanPresetName", "#applyFan", "fanPresetNameError"}}) {
            // In the curve editor the name is optional: a blank one saves no preset.
            if (std::string(field) == "#fanPresetName" && std::string(c.typed) == "'   '")
                continue;
            js(std::string(open) + "; probe.type('" + field + "', " + c.typed + "); probe.click('" + apply +
               "'); true");
            EXPECT_EQ(js(std::string("[probe.texts('#") + error + "'), Dialog.current !== null]"),
                      json({json({c.fault}), true}))
                << c.typed << " in " << field;
            js("Dialog.current.cancel(); true");
        }
    }
    // 200 characters are taken.
    js("openCreatePresetFromMenu(); probe.type('#presetName', 'é'.repeat(200)); probe.click('#savePreset'); "
       "true");
    EXPECT_EQ(js("[probe.count('#presetNameError'), Dialog.current]"), json({0, nullptr}));
    EXPECT_EQ(page.takeMessages().size(), 1u);
    EXPECT_EQ(page.takeDialogs(), std::vector<std::string>{});
}

// Deleting asks in the page's own dialog, with Cancel focused and the act on the other button; for the
// active preset it says that the fans go back to the system.
TEST_F(Page, DeletingAPresetSaysWhatWillHappen) {
    for (const auto& [active, text, act] :
         {std::tuple{"Custom", "The preset “Quiet Desk” is removed from Ventrix. This cannot be undone.",
                     "Delete Preset"},
          std::tuple{"Quiet Desk",
                     "“Quiet Desk” is the active preset. Deleting it hands every fan back to automatic "
                     "control by the "
                     "system. This cannot be undone.",
                     "Delete and Hand Fans Back"}}) {
        json state = fixture("two-fan-intel");
        state["active_preset"] = active;
        show(state);
        js("probe.click(document.querySelector('.preset-row .danger')); true");
        EXPECT_EQ(js("[probe.texts('#confirmDialog h2, #confirmDialog p, #confirmDialog button'), "
                     "document.activeElement.textContent]"),
                  json({json({"Delete “Quiet Desk”?", text, "Cancel", act}), "Cancel"}))
            << active;
        EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/delete-" +
                                  std::string(active == std::string("Custom") ? "preset" : "active-preset") +
                                  ".png"));
        js("Dialog.current.cancel(); true");
    }
    EXPECT_EQ(json(page.takeMessages()), json::array());
    EXPECT_EQ(page.takeDialogs(), std::vector<std::string>{});
}

// Before the first state the page knows no settings: saving a dialog of blanks would switch them all off.
TEST_F(Page, SettingsWaitForTheFirstState) {
    // No state has been pushed here, as SetUp only loads the page. The save button is clicked
    // through the DOM, which works on a hidden element too, so the test would notice a dialog that
    // stayed hidden but still saved.
    js("openSettingsModal(); probe.click('#saveSettings')");
    EXPECT_EQ(json(page.takeMessages()), json::array());
    EXPECT_EQ(js("document.getElementById('settingsDialog').hidden"), true);
}

// ---- Keys stay with the dialog or menu that answers them ------------------------------------------------

// Real key events: a button's own activation (a click on Enter's keypress, on Space's keyup) happens
// only for those, and it is what pressed the page behind a dialog after the dialog had closed.
class Keys : public Page {
  protected:
    void down(const char* key) { ASSERT_TRUE(page.keyDown(key)) << key << ": " << page.lastError(); }
    void up(const char* key) { ASSERT_TRUE(page.keyUp(key)) << key << ": " << page.lastError(); }
    void press(const char* key) { ASSERT_TRUE(page.pressKey(key)) << key << ": " << page.lastError(); }
    void typeKeys(const char* text) { ASSERT_TRUE(page.typeText(text)) << text << ": " << page.lastError(); }

    // Held until it repeats, then let go: one press.
    void hold(const char* key) {
        down(key);
        down(key);
        down(key);
        up(key);
    }

    // The dialogs, the menu and the scrim now shown.
    json openParts() {
        return js("[...document.querySelectorAll('.dialog, #contextMenu, #scrim')].filter((e) => !e.hidden)"
                  ".map((e) => e.id)");
    }
};

// The name dialog opened from the application's menu while the focus was on a fan's Control button:
// the Enter that saved went on to press that button, whose menu opened on "50 % speed" for the next
// Enter to change the fan.
TEST_F(Keys, TheEnterThatSavesAPresetStaysInItsDialog) {
    show(fixture("two-fan-intel"));
    const std::string control = "probe.button('Control ▾', probe.fanRow('Left Side'))";
    const std::string openFromTheAppMenu = control + ".focus(); openCreatePresetFromMenu(); true";

    js(openFromTheAppMenu);
    typeKeys("night");
    std::filesystem::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/preset-name-typed.png"));
    press("Return");
    EXPECT_EQ(json(page.takeMessages()), json::array({message("savePreset", {{"name", "night"}})}));
    EXPECT_EQ(openParts(), json::array());
    EXPECT_EQ(js("document.activeElement === " + control), true) << "the focus goes back where it was";

    js(openFromTheAppMenu);
    typeKeys("day");
    hold("Return");
    EXPECT_EQ(json(page.takeMessages()), json::array({message("savePreset", {{"name", "day"}})}));
    EXPECT_EQ(openParts(), json::array());

    // A new press is the focused button's own: its menu opens, and nothing is sent.
    press("Return");
    EXPECT_EQ(openParts(), json::array({"contextMenu"}));
    EXPECT_EQ(json(page.takeMessages()), json::array());
}

struct DialogKeyCase {
    const char* name;
    const char* opener;              // the control whose Enter, held, opens the dialog or menu
    std::vector<const char*> toItem; // keys in the opener's menu that reach and press the dialog's item
    const char* inDialog;            // a script that readies the field or button the key goes to
    const char* key;                 // held until it repeats
    json expected;                   // the messages
};

void PrintTo(const DialogKeyCase& c, std::ostream* out) {
    *out << c.name;
}

class KeysInADialog : public Keys, public testing::WithParamInterface<DialogKeyCase> {};

// The key acts once, in the dialog; then the dialog is gone, the focus is back on the opener, and
// nothing of the press (its keypress, its repeats, its keyup) has pressed anything else.
TEST_P(KeysInADialog, ActOnceAndStayThere) {
    const DialogKeyCase& c = GetParam();
    show(fixture("two-fan-intel"));
    js(std::string(c.opener) + ".focus(); true");
    hold("Return");
    for (const char* key : c.toItem)
        press(key);
    ASSERT_NE(openParts(), json::array()) << c.name;
    EXPECT_EQ(json(page.takeMessages()), json::array()) << c.name << ": opening sends nothing";
    if (c.inDialog)
        js(std::string(c.inDialog) + "; true");
    hold(c.key);
    EXPECT_EQ(json(page.takeMessages()), c.expected) << c.name;
    EXPECT_EQ(openParts(), json::array()) << c.name;
    EXPECT_EQ(js(std::string("document.activeElement === ") + c.opener), true) << c.name;
}

const char* const kLeftControl = "probe.button('Control ▾', probe.fanRow('Left Side'))";
const char* const kRightControl = "probe.button('Control ▾', probe.fanRow('Right Side'))";
const std::vector<const char*> kToCustomSpeed = {"Down", "Down", "Down", "Return"};
const std::vector<const char*> kToEditCurve = {"Up", "Return"}; // the last item

INSTANTIATE_TEST_SUITE_P(
    Dialogs, KeysInADialog,
    testing::Values(
        DialogKeyCase{"PresetNameEnter",
                      "$('newPreset')",
                      {},
                      "probe.type('#presetName', 'Night')",
                      "Return",
                      json::array({message("savePreset", {{"name", "Night"}})})},
        DialogKeyCase{"PresetNameEscape",
                      "$('newPreset')",
                      {},
                      "probe.type('#presetName', 'Night')",
                      "Escape",
                      json::array()},
        DialogKeyCase{"PresetCancelEnter",
                      "$('newPreset')",
                      {},
                      "probe.button('Cancel', $('presetDialog')).focus()",
                      "Return",
                      json::array()},
        DialogKeyCase{"PresetSaveSpace",
                      "$('newPreset')",
                      {},
                      "probe.type('#presetName', 'Night'); $('savePreset').focus()",
                      "space",
                      json::array({message("savePreset", {{"name", "Night"}})})},
        DialogKeyCase{"SettingsFieldEnter",
                      "$('openSettings')",
                      {},
                      "probe.type('[data-setting=failsafe_temp_c]', 90)",
                      "Return",
                      json::array({message("updateSettings", {{"failsafe_temp_c", 90}})})},
        DialogKeyCase{"SettingsEscape",
                      "$('openSettings')",
                      {},
                      "probe.setting('hysteresis_c').focus()",
                      "Escape",
                      json::array()},
        // Through a confirmation, which the harness answers.
        DialogKeyCase{"SettingsRestoreDefaultsEnter",
                      "$('openSettings')",
                      {},
                      "$('resetDefaults').focus()",
                      "Return",
                      json::array({message("resetDefaults")})},
        DialogKeyCase{"CustomSpeedEnter", kLeftControl, kToCustomSpeed, "probe.type('#speedRpm', 4000)",
                      "Return",
                      json::array({message("setFan", {{"mode", "Constant"}, {"index", 0}, {"rpm", 4000}})})},
        DialogKeyCase{"CustomSpeedSliderEnter", kLeftControl, kToCustomSpeed, nullptr, "Return",
                      json::array({message("setFan", {{"mode", "Constant"}, {"index", 0}, {"rpm", 2618}})})},
        DialogKeyCase{"CustomSpeedEscape", kLeftControl, kToCustomSpeed, nullptr, "Escape", json::array()},
        DialogKeyCase{"CurveEnter", kRightControl, kToEditCurve, "probe.type('#curveStart', 50)", "Return",
                      json::array({message("setFan", {{"mode", "Sensor"},
                                                      {"index", 1},
                                                      {"sensor_key", "TC_AVG"},
                                                      {"min_temp", 50},
                                                      {"max_temp", 85}})})},
        DialogKeyCase{"CurveCancelEnter", kRightControl, kToEditCurve,
                      "probe.button('Cancel', $('fanDialog')).focus()", "Return", json::array()},
        // A menu is answered the same way.
        DialogKeyCase{"FanMenuEnter",
                      kLeftControl,
                      {},
                      nullptr,
                      "Return",
                      json::array({message("setFan", {{"mode", "Constant"}, {"index", 0}, {"rpm", 3888}})})},
        DialogKeyCase{"FanMenuSpace",
                      kLeftControl,
                      {},
                      nullptr,
                      "space",
                      json::array({message("setFan", {{"mode", "Constant"}, {"index", 0}, {"rpm", 3888}})})},
        DialogKeyCase{"FanMenuEscape", kLeftControl, {}, nullptr, "Escape", json::array()},
        DialogKeyCase{"SensorMenuEnter",
                      "document.querySelectorAll('.sensor-row')[14].querySelector('.icon-button')",
                      {},
                      nullptr,
                      "Return",
                      json::array({message("updateSettings", {{"topbar_sensor", "TC0P"}})})}),
    [](const testing::TestParamInfo<DialogKeyCase>& info) { return std::string(info.param.name); });

// While a dialog is open, a key aimed past it at the page behind (the focus got there somehow) goes nowhere.
TEST_F(Keys, KeysAimedBehindAnOpenDialogGoNowhere) {
    show(fixture("two-fan-intel"));
    js("openCreatePresetFromMenu(); probe.button('Auto', probe.fanRow('Right Side')).focus(); true");
    press("Return");
    press("space");
    EXPECT_EQ(json(page.takeMessages()), json::array());
    EXPECT_EQ(openParts(), json::array({"scrim", "presetDialog"}));
}

// ---- Pushes leave the user's work alone
// --------------------------------------------------------------------

// Rows are redrawn only when what they show changed: a setting a row shows, not only its own
// reading, must still reach it, and a settled history line still moves on every few samples.
TEST_F(Page, ChangeOnlyPushesStillShowEveryChange) {
    json state = fixture("two-fan-intel");
    show(state);
    const std::string key = state["sensors"][0]["key"];
    const std::string other = state["sensors"][1]["key"];
    const std::string firstSensor = "probe.sensor('" + key + "')[0]";
    const std::string tagsOf =
        "document.querySelector('.sensor-row[data-key=\"" + other + "\"] .sensor-tags').textContent";
    state["use_fahrenheit"] = true;
    state["topbar_sensor"] = other;
    show(state);
    EXPECT_EQ(js(firstSensor + ".endsWith('°F')"), true);
    EXPECT_EQ(js(tagsOf), "TOP");

    const std::string line = "JSON.stringify(sparklines[0].points)";
    const auto pushSample = [&](double tempC) {
        json history = state["history"];
        history.erase(history.begin());
        history.push_back(
            {{"ts", history.back()["ts"].get<double>() + 1.5}, {"rpm", 2160}, {"temp_c", tempC}});
        state["history"] = history;
        show(state);
    };
    pushSample(50.0);
    const json drawn = js(line);
    pushSample(50.1); // settled: the line waits
    EXPECT_EQ(js(line), drawn);
    pushSample(50.0);
    pushSample(50.1);
    pushSample(50.0); // the fourth new sample since the line was drawn
    EXPECT_NE(js(line), drawn);
    const json redrawn = js(line);
    const std::string speedLine = "JSON.stringify(sparklines[1].points)";
    const json speedDrawn = js(speedLine);
    pushSample(58.0); // a jump is drawn at once
    EXPECT_NE(js(line), redrawn);
    EXPECT_EQ(js(speedLine), speedDrawn) << "the speed held, so its line waits";
}

// ---- The strip's history lines ------------------------------------------------------------------------

struct LinesCase {
    const char* name;
    int width, height;
    const char* theme;
    int line; // the one the last push moves: 0 the temperature's, 1 the fan speed's
};

void PrintTo(const LinesCase& c, std::ostream* out) {
    *out << c.name;
}

class HistoryLines : public Page, public testing::WithParamInterface<LinesCase> {
  protected:
    // A line's box in whole pixels of the view, and the radius of its tile's corners.
    json box(int line) {
        return js(
            "(() => { const line = document.getElementById(['tempSpark', 'rpmSpark'][" +
            std::to_string(line) +
            "]); const box = line.getBoundingClientRect();"
            "const left = Math.floor(box.left), top = Math.floor(box.top);"
            "return [left, top, Math.ceil(box.right) - left, Math.ceil(box.bottom) - top,"
            "        Math.ceil(parseFloat(getComputedStyle(line.parentElement).borderBottomLeftRadius))]; "
            "})()");
    }
};

// The pixels of a line drawn after pushes that differ from the same line drawn once: none, except that
// in the tile's rounded bottom corners WebKit antialiases the tile's edge a few levels differently when
// it repaints the tile in part, so there a pixel may be off by that much.
int pixelsApart(const std::vector<std::uint32_t>& pushed, const std::vector<std::uint32_t>& fresh,
                const json& box) {
    const int width = box[2], height = box[3], corner = box[4].get<int>() + 1;
    constexpr int kCornerLevels = 8;
    int apart = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = pushed[static_cast<size_t>(y * width + x)];
            const std::uint32_t b = fresh[static_cast<size_t>(y * width + x)];
            if (a == b)
                continue;
            const bool inCorner = y >= height - corner && (x < corner || x >= width - corner);
            int levels = 0;
            for (int shift = 0; shift < 32; shift += 8)
                levels = std::max(levels, std::abs(static_cast<int>((a >> shift) & 0xff) -
                                                   static_cast<int>((b >> shift) & 0xff)));
            apart += !inCorner || levels > kCornerLevels;
        }
    return apart;
}

// A line that moved through many pushes shows, to the pixel, what the same samples draw on a fresh page.
// The pushes move one tile's line and reading while the other tile holds, then both; the last moves one
// alone. With the strip's tiles stretched past their own height (as a two-line note on the last write
// did to shorter tiles), a line and its tile's reading changing in a frame where nothing else changes is
// what WebKit repainted in part, the line's area placed too high, leaving pieces of the line before.
TEST_P(HistoryLines, DrawnAfterPushesAsDrawnFresh) {
    const LinesCase& c = GetParam();
    std::filesystem::create_directories(SCREENSHOT_DIR);
    page.resize(c.width, c.height);
    json state = fixture("two-fan-intel");
    state["theme"] = c.theme;
    state["last_hw_write"] = fixture("read-only")["last_hw_write"];
    show(state);
    double temp = 50, rpm = 2400;
    // The fan speed's line moves alone at every third push from the first, the temperature's at the next.
    const int pushes = c.line == 1 ? 25 : 26;
    for (int i = 0; i < pushes; ++i) {
        if (i % 3 != 0)
            temp = 50 + (i * 7) % 11;
        if (i % 3 != 1)
            rpm = 2400 + (i * 5) % 9 * 150;
        json& history = state["history"];
        const double ts = history.back()["ts"].get<double>() + 1.5;
        history.erase(history.begin());
        history.push_back({{"ts", ts}, {"rpm", rpm}, {"temp_c", temp}});
        for (json& sensor : state["sensors"])
            if (sensor["key"] == "TC_AVG")
                sensor["celsius"] = temp;
        state["fans"][0]["actual_rpm"] = rpm;
        show(state);
    }
    const std::string line = "sparklines[" + std::to_string(c.line) + "]";
    ASSERT_EQ(js(line + ".drawn.sample.ts"), state["history"].back()["ts"]) << "the last push draws the line";
    const json pushedBox = box(c.line);
    const std::string shot = std::string(SCREENSHOT_DIR "/history-lines-") + c.name;
    const std::vector<std::uint32_t> pushed =
        page.drawnPixels(pushedBox[0], pushedBox[1], pushedBox[2], pushedBox[3], shot + "-pushed.png");

    ASSERT_TRUE(page.load(PAGE_DIR "/index.html")) << page.lastError();
    show(state);
    ASSERT_EQ(box(c.line), pushedBox);
    const std::vector<std::uint32_t> fresh =
        page.drawnPixels(pushedBox[0], pushedBox[1], pushedBox[2], pushedBox[3], shot + "-fresh.png");
    ASSERT_EQ(fresh.size(), pushed.size()) << pushedBox;
    EXPECT_EQ(pixelsApart(pushed, fresh, pushedBox), 0) << "box " << pushedBox;
}

INSTANTIATE_TEST_SUITE_P(Windows, HistoryLines,
                         testing::Values(LinesCase{"SpeedDefault", 1040, 680, "graphite", 1},
                                         LinesCase{"TemperatureDefault", 1040, 680, "nordic", 0},
                                         LinesCase{"SpeedSmallest", 980, 580, "light", 1},
                                         LinesCase{"TemperatureLarge", 1400, 900, "midnight", 0}),
                         [](const testing::TestParamInfo<LinesCase>& info) {
                             return std::string(info.param.name);
                         });

struct ScaleCase {
    const char* name;
    int line; // 0 the temperature's, 1 the fan speed's
    std::vector<double> samples;
    double share; // of the line's height that it spans
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << c.name;
}

class HistoryLineScale : public Page, public testing::WithParamInterface<ScaleCase> {};

// A steady reading draws a steady line: each line's scale spans at least a tenth of the fan's range
// (its maximum less its minimum) or 3 °C, so a fan's ripple is not blown up to the tile's height.
TEST_P(HistoryLineScale, SpansTheSamplesOverAFloor) {
    const ScaleCase& c = GetParam();
    json state = fixture("two-fan-intel"); // the line's fan: Left Side, 2,160 to 5,616 RPM
    json history = json::array();
    for (size_t i = 0; i < c.samples.size(); ++i) {
        const double sample = c.samples[i];
        history.push_back({{"ts", 1700000000 + 1.5 * static_cast<double>(i)},
                           {"rpm", c.line == 1 ? sample : 2160},
                           {"temp_c", c.line == 0 ? sample : 50}});
    }
    state["history"] = history;
    show(state);
    const json drawn = js("(() => { const line = sparklines[" + std::to_string(c.line) +
                          "]; const ys = line.points.map((p) => p[1]);"
                          "return [ys.length, (Math.max(...ys) - Math.min(...ys)) / (line.height - 4),"
                          "        Math.min(...ys) >= 2 && Math.max(...ys) <= line.height - 2]; })()");
    ASSERT_EQ(drawn[0], c.samples.size());
    EXPECT_NEAR(drawn[1].get<double>(), c.share, 0.005) << "share of the height spanned";
    EXPECT_EQ(drawn[2], true) << "inside the line's box, clear of its edges";
}

std::vector<double> alternating(double a, double b, int count = 60) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(i % 2 ? b : a);
    return samples;
}

std::vector<double> rising(double from, double to, int count = 60) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back(from + (to - from) * i / (count - 1));
    return samples;
}

INSTANTIATE_TEST_SUITE_P(Samples, HistoryLineScale,
                         testing::Values(
                             // "Full Blast": ±20 RPM at the maximum, against a tenth of the 3,456 RPM range.
                             ScaleCase{"FanRippleAtFullBlast", 1, alternating(5596, 5636), 40.0 / 345.6},
                             ScaleCase{"FanSpinningUp", 1, rising(2160, 5616), 1.0},
                             ScaleCase{"FanSteady", 1, alternating(2160, 2160), 0.0},
                             // A sample a little over the floor fills the height.
                             ScaleCase{"FanMovingMoreThanTheFloor", 1, alternating(3000, 3400), 1.0},
                             ScaleCase{"TemperatureNoise", 0, alternating(57.9, 58.1), 0.2 / 3},
                             ScaleCase{"TemperatureRising", 0, rising(50, 60), 1.0}),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The last fan write ---------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    json write; // the snapshot's "last_hw_write", the engine's reply
    json shown; // the tile's outcome, title and note
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class LastWriteTile : public Page, public testing::WithParamInterface<WriteCase> {};

// The engine's notes are its own; the tile words each reply for this system, and a release of the fans
// reads as one.
TEST_P(LastWriteTile, SaysWhatHappened) {
    const WriteCase& c = GetParam();
    json state = fixture("two-fan-intel");
    state["last_hw_write"] = c.write;
    show(state);
    EXPECT_EQ(js("[writeTile.dataset.outcome, lastWrite.textContent, lastWriteNote.textContent]"), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LastWriteTile,
    testing::Values(WriteCase{"Speed",
                              {{"ok", true},
                               {"mode_status", 0},
                               {"target_status", 0},
                               {"target_rpm", 5186},
                               {"euid", 0},
                               {"note", "Hardware fan speed updated in AppleSMC."}},
                              {"ok", "Accepted", "5,186 RPM · Target speed set."}},
                    WriteCase{"OneFanReleased",
                              {{"ok", true},
                               {"mode_status", 0},
                               {"euid", 0},
                               {"note", "Fan restored to macOS Automatic control."}},
                              {"ok", "Accepted", "System control · Fan handed back."}},
                    // The application records the fan a write of one fan was for; the tile names it.
                    WriteCase{"SpeedOfANamedFan",
                              {{"ok", true}, {"target_rpm", 5186}, {"euid", 0}, {"fan_index", 1}},
                              {"ok", "Accepted", "Right Side: 5,186 RPM · Target speed set."}},
                    WriteCase{"NamedFanReleased",
                              {{"ok", true}, {"mode_status", 0}, {"euid", 0}, {"fan_index", 0}},
                              {"ok", "Accepted", "Left Side: System control · Fan handed back."}},
                    WriteCase{"FanNoLongerThere",
                              {{"ok", true}, {"target_rpm", 3000}, {"euid", 0}, {"fan_index", 7}},
                              {"ok", "Accepted", "3,000 RPM · Target speed set."}},
                    WriteCase{"AllFansReleased",
                              {{"ok", true}, {"fan_count", 2}, {"euid", 0}},
                              {"ok", "Accepted", "System control · All fans handed back."}},
                    WriteCase{
                        "ReleaseRefused",
                        {{"ok", false}, {"fan_count", 2}, {"euid", 1000}},
                        {"failed", "Failed", "System control · Fan writes need the privileged engine."}},
                    WriteCase{"SpeedRefusedToRoot",
                              {{"ok", false},
                               {"mode_status", -536870212},
                               {"target_status", 0},
                               {"target_rpm", 4000},
                               {"euid", 0},
                               {"note", "AppleSMC write requires administrator authorization."}},
                              {"failed", "Failed", "4,000 RPM · The SMC refused it."}},
                    WriteCase{"NoSMC",
                              {{"ok", false}, {"error", "Could not open AppleSMC"}},
                              {"failed", "Failed", "Fan write · The engine could not write it."}},
                    WriteCase{"NoAnswer",
                              {{"ok", false}, {"note", "Could not restore Automatic mode."}},
                              {"failed", "Failed", "Fan write · The engine did not answer."}}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// The gap text changes its length with the number in it, from nothing much at 0 to a sign and four
// digits at −1234. If the meter shared its room with that text, its width would jump at each poll.
TEST_F(Page, AFanMeterKeepsItsLengthWhileTheGapToItsTargetMoves) {
    json state = fixture("two-fan-intel");
    const std::string meterWidth = "document.querySelector('.fan-row .meter').getBoundingClientRect().width";
    const std::string targetText = "document.querySelector('.fan-row .fan-target').textContent";
    // A reference into the state, so writing to the fan changes what the next push sends. The fans
    // array must not be replaced while it is in use.
    json& fan = state["fans"][0];
    const int target = fan["computed_target_rpm"];
    std::set<double> widths;
    for (const int gap : {0, 3, -12, -1234, 269}) {
        // Only the actual speed moves; at a target of 2,618, a gap of 269 means 2,887.
        fan["actual_rpm"] = target + gap;
        show(state);
        widths.insert(js(meterWidth).get<double>());
    }
    // A set keeps one entry for equal widths, so a single entry proves the width held through all
    // five gaps. The numbers are compared unrounded, and even a shift of part of a pixel fails.
    EXPECT_EQ(widths.size(), 1u) << "last: " << js(targetText);
}

// The reading is placed in its column rather than laid out with the row: it must still sit between the
// meter and the actions button, the width of its column, centred on the row, in either list layout.
TEST_F(Page, ASensorReadingSitsInItsColumn) {
    // The two fixtures stand for the two layouts of the list: one has fan rows beside the sensors,
    // the other has none.
    for (const char* name : {"two-fan-intel", "fanless"}) {
        show(fixture(name));
        // Measures every row in one script and returns five values for each: the gap from meter to
        // reading, the gap from reading to button, the column's width, the offset between the two
        // middles, and whether the text fits. The gaps and the offset are rounded to whole pixels;
        // the width is not.
        const json cells = js(R"JS(
            [...document.querySelectorAll('.sensor-row')].map((row) => {
              const box = (el) => el.getBoundingClientRect();
              const [meter, value, more] = ['.sensor-meter', '.sensor-value', '.icon-button'].map((s) => box(row.querySelector(s)));
              const middle = (b) => b.top + b.height / 2;
              return [Math.round(value.left - meter.right), Math.round(more.left - value.right), value.width,
                      Math.round(middle(value) - middle(box(row))), value.width >= row.querySelector('.sensor-value').scrollWidth];
            }))JS");
        // Without rows the loop below would check nothing and pass. A failed script gives null,
        // which also counts as empty and stops here.
        ASSERT_FALSE(cells.empty()) << name;
        for (const json& row : cells)
            EXPECT_EQ(row, json({8, 8, 62, 0, true})) << name << ": gaps to the meter and button, width, offset "
                                                          "from the row's middle, text fits";
    }
}

TEST_F(Page, APushKeepsWhatIsBeingEdited) {
    show(fixture("two-fan-intel"));
    // The mark is a plain property on the element itself. It is lost if a push replaces the row
    // with a new element, even one that looks the same. The scroll position and the half-finished
    // speed are the other things a careless redraw would lose.
    js("document.querySelector('.sensor-row').__kept = true; sensorList.scrollTop = 200;"
       "probe.click(probe.button('Control ▾', probe.fanRow('Right Side'))); probe.menu('Custom speed…');"
       "probe.type('#speedRpm', 4444); true");
    // Pushes a different fixture, with temperatures in another unit, so the rows have every reason
    // to change their text.
    show(fixture("fahrenheit"));
    // The typed 4444 and its 77 % must both survive, the field must keep the focus and the dialog
    // must stay open.
    EXPECT_EQ(js("[speedRpm.value, speedPct.value, document.activeElement.id, "
                 "document.getElementById('fanDialog').hidden]"),
              json({"4444", "77", "speedRpm", false}));
    // Rows were updated in place: same element, same scroll position.
    EXPECT_EQ(js("[sensorList.scrollTop, document.querySelector('.sensor-row').__kept === true]"),
              json({200, true}));

    // The same question for the settings dialog, where one field is edited and a different one has
    // the focus. This tells a page that spares only the focused field from one that leaves the
    // whole dialog alone.
    js("probe.click(probe.button('Cancel', document.getElementById('fanDialog'))); openSettingsModal(); "
       "probe.type('[data-setting=failsafe_temp_c]', 99);"
       "probe.setting('hysteresis_c').focus(); true");
    json changed = fixture("two-fan-intel");
    // One value clashes with the edit and the other with a field the user has not touched.
    changed["failsafe_temp_c"] = 80.0;
    changed["failsafe_enabled"] = false;
    show(changed);
    // The dialog shows 99, not the 80 that was pushed, and the switch keeps the position it had
    // when the dialog opened. The page must hold back both until the dialog is done.
    EXPECT_EQ(js("[probe.setting('failsafe_temp_c').value, probe.setting('failsafe_enabled').checked, "
                 "document.activeElement.dataset.setting, document.getElementById('settingsDialog').hidden]"),
              json({"99", true, "hysteresis_c", false}));
}

// The application lets a long-hidden page go and loads it again: where the lists were scrolled
// comes back with the first state, and a page with an open dialog asks to be kept.
TEST_F(Page, WhatThePageKeepsWhileItRestsComesBack) {
    show(fixture("two-fan-intel"));
    js("sensorList.scrollTop = 200; true");
    const json kept = js("ventrixViewState()");
    EXPECT_EQ(kept["editing"], false);

    ASSERT_TRUE(page.load(PAGE_DIR "/index.html")) << page.lastError();
    ASSERT_EQ(js("sensorList.scrollTop"), 0);
    js("ventrixReceiveState(" + fixture("two-fan-intel").dump() + "); ventrixRestoreViewState(" + kept.dump() +
       "); true");
    EXPECT_EQ(js("sensorList.scrollTop"), 200);

    js("openSettingsModal(); true");
    EXPECT_EQ(js("ventrixViewState().editing"), true);
}

// Names come from hardware, presets and the user, and may hold markup. Put into the page as HTML,
// this one would create an image that cannot load, and its error handler would leave a mark on the
// window.
TEST_F(Page, HostileNamesRenderAsText) {
    const std::string hostile = "<img src=x onerror=\"window.injected=1\">";
    // The string goes into each place that carries a free text: a sensor, a fan, a preset with its
    // summary, and the model name.
    json state = fixture("two-fan-intel");
    state["sensors"][0]["name"] = hostile;
    state["fans"][0]["name"] = hostile;
    state["custom_presets"][0]["name"] = hostile;
    state["custom_presets"][0]["summary"] = hostile;
    state["hw_model"] = hostile;
    show(state);
    // Opening the dialog makes the page fill its lists of choices from these same names, which is
    // a second way for markup to get in.
    js("openSettingsModal(); probe.click(probe.button('Cancel', document.getElementById('settingsDialog'))); "
       "true");
    // The two checks cover different moments: the image would be there at once, while its handler
    // would run only after the load had failed.
    EXPECT_EQ(js("[document.querySelectorAll('img').length, typeof window.injected]"),
              json({0, "undefined"}));
    // The text must also come back unchanged, character for character, so dropping or mangling the
    // markup fails as well.
    EXPECT_EQ(js("[document.querySelector('.sensor-name').textContent, probe.texts('.fan-name')[0], "
                 "probe.texts('.preset-name')[0], hwModel.textContent]"),
              json({hostile, hostile, hostile, hostile}));
}

// ---- The curve preview is the control loop's own curve
// ------------------------------------------------------

struct CurvePoint {
    // One input for both implementations. An empty start or end means the rule leaves that bound
    // open, and each side then fills in its own default, so the defaults are compared too.
    double tempC;
    std::int64_t minRpm, maxRpm;
    std::optional<double> start, end;
};

// What the control loop targets for one fan on a fresh curve at this reading.
std::int64_t coreCurveTarget(const CurvePoint& p) {
    // The control loop needs an engine to talk to; this one accepts writes and touches no
    // hardware. Engine and control are new on each call, so no earlier target can influence the
    // result.
    ScriptedEngineRunner engine;
    CurveControl control(engine);
    VentrixSettings settings;
    const RawSMCFan fan{0, "Fan", p.minRpm, p.minRpm, p.maxRpm, p.minRpm, "Auto"};
    // Both units are filled in to agree, for example 72.5 °C with 162.5 °F. The key must match the
    // one in the rule below, or the rule would name a sensor that is not in the list.
    const RawSMCSensor sensor{"TC0P", "CPU Proximity", "CPU", "cpu", "sp78", p.tempC, p.tempC * 1.8 + 32};
    const FanOverrides rules{
        {0, FanRule{.mode = "Sensor", .sensorKey = "TC0P", .minTemp = p.start, .maxTemp = p.end}}};
    return control.controlFan(fan, {sensor}, settings, rules).computedTargetRpm;
}

TEST_F(Page, CurvePreviewAgreesWithTheControlLoop) {
    const auto number = [](std::optional<double> v) { return v ? json(*v).dump() : std::string("null"); };
    for (const CurvePoint& p : std::vector<CurvePoint>{{72.5, 1200, 6000, 60.0, 85.0},
                                                       {60.0, 1200, 6000, 60.0, 85.0},
                                                       {85.0, 1200, 6000, 60.0, 85.0},
                                                       {59.9, 1200, 6000, std::nullopt, std::nullopt},
                                                       {71.0, 1200, 6000, 70.0, 72.0},
                                                       {92.5, 2160, 5616, 90.0, std::nullopt},
                                                       {65.0, 1000, 2001, 60.0, 70.0},
                                                       {66.66, 1996, 5186, 55.0, 80.0},
                                                       {57.94, 2160, 5616, 55.0, 80.0},
                                                       {40.0, 3000, 2000, 30.0, 50.0},
                                                       {75.0, 1200, 6000, 80.0, 60.0},
                                                       {-5.0, 1, 1000, -10.0, 0.0}}) {
        const std::string call = "curveTarget(" + json(p.tempC).dump() + ", " + std::to_string(p.minRpm) +
                                 ", " + std::to_string(p.maxRpm) + ", " + number(p.start) + ", " +
                                 number(p.end) + ")";
        EXPECT_EQ(js(call), coreCurveTarget(p)) << call;
    }
}

// ---- Screens
// A stopped fan and a fan another program drives are marked on their rows; only the second offers to take
// it back, and a snapshot without the mark (or from before it existed) shows none.
TEST_F(Page, FanHealthMarks) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    json state = fixture("two-fan-intel");
    state["fan_health_alerts_enabled"] = true;
    state["fans"][0].merge_patch({{"health", "stalled"}, {"actual_rpm", 0}, {"mode", "Auto"}});
    state["fans"][1].merge_patch({{"health", "foreign"}, {"mode", "Constant"}, {"target_rpm", 4000}});
    show(state);
    EXPECT_EQ(js("probe.texts('.fan-health-text')"),
              json({"Not spinning — reads 0 RPM of 2,160 RPM minimum", "Controlled by another program"}));
    EXPECT_EQ(js("[...document.querySelectorAll('.fan-row')].map(r => r.dataset.health)"),
              json({"stalled", "foreign"}));
    EXPECT_EQ(js("[probe.count('.fan-row[data-health=stalled] .fan-health .chip'), "
                 "probe.count('.fan-row[data-health=foreign] .fan-health .chip')]"),
              json({0, 1}));
    EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/fan-health-marks.png"));

    js("probe.click(probe.button('Take Back', probe.fanRow('Right Side'))); true");
    EXPECT_EQ(json(page.takeMessages()), json::array({message("reclaimFans")}));

    // Under our own fixed rule, a stopped fan is measured against the target we hold it at.
    state["fans"][0].merge_patch({{"mode", "Constant (4,800 RPM)"}, {"computed_target_rpm", 4800}});
    show(state);
    EXPECT_EQ(js("probe.texts('.fan-health-text')[0]"), "Not spinning — reads 0 RPM of 4,800 RPM target");

    show(fixture("two-fan-intel"));
    EXPECT_EQ(js("probe.count('.fan-health')"), 0);

    // The setting sits with the other alerts and turns only the notifications off.
    show(state);
    js("openSettingsModal(); probe.toggle('fan_health_alerts_enabled'); probe.click('#saveSettings'); true");
    EXPECT_EQ(json(page.takeMessages()),
              json::array({message("updateSettings", {{"fan_health_alerts_enabled", false}})}));
}

// On a simulated Mac the pill says so, with the profile, rather than claim control of hardware.
TEST_F(Page, TheStatusPillNamesASimulatedMac) {
    show(fixture("two-fan-intel"));
    EXPECT_EQ(js("document.getElementById('statusText').textContent"), "Full control");
    js("window.ventrixSimulatedMachine = 'intel-macbook-pro'; true");
    show(fixture("two-fan-intel"));
    EXPECT_EQ(js("document.getElementById('statusText').textContent"), "Simulated · intel-macbook-pro");
    EXPECT_NE(js("document.getElementById('statusPill').title").get<std::string>().find("not to any hardware"),
              std::string::npos);
    js("delete window.ventrixSimulatedMachine; true");
}

// A fan whose limits do not read is driven by the system whatever its rule: the row says so and shows
// the system's target, not a gap to a target of ours.
TEST_F(Page, AFanLeftToTheSystemSaysWhy) {
    json state = fixture("two-fan-intel");
    state["fans"][1].merge_patch({{"mode", "System (limits unknown)"},
                                  {"control_detail", "Fan limits cannot be read: the system drives this fan"},
                                  {"computed_target_rpm", 1997}});
    show(state);
    EXPECT_EQ(js("probe.texts('.fan-detail')[1]"), "Fan limits cannot be read: the system drives this fan");
    EXPECT_EQ(js("probe.texts('.fan-target')[1]"), "System target 1,997 RPM");
    EXPECT_EQ(js("probe.fanRow('Right Side').querySelector('.badge').dataset.mode"), "auto");
}

// -----------------------------------------------------------------------------------------------

// Every screen fits the smallest window without sideways scrolling; the pictures are for people to look at.
TEST_F(Page, ScreensFitTheSmallestWindow) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const auto shoot = [&](const std::string& name) {
        EXPECT_EQ(js("document.documentElement.scrollWidth <= window.innerWidth"), true) << name;
        EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/" + name + ".png")) << name;
    };
    show(fixture("two-fan-intel"));
    shoot("default-window");
    page.resize(800, 560);
    for (const char* theme : {"graphite", "midnight", "nordic", "emerald", "light"}) {
        json state = fixture("two-fan-intel");
        state["theme"] = theme;
        show(state);
        shoot(std::string("theme-") + theme);
    }
    for (const char* name : {"fanless", "read-only", "failsafe", "forty-sensors", "apple-silicon"}) {
        show(fixture(name));
        shoot(name);
    }
    json unsaved = fixture("failsafe");
    unsaved["save_error"] =
        "Cannot save settings and presets in /home/someone/.config/Ventrix: No space left on device";
    show(unsaved);
    shoot("save-error");
    json undriven = fixture("apple-silicon");
    undriven["fan_writes_refused"] =
        "the kernel's macsmc_hwmon driver allows fan control only with fan_control=1";
    undriven.erase("last_hw_write");
    show(undriven);
    shoot("fan-control-off");
    show(fixture("two-fan-intel"));
    js("probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Edit curve…'); true");
    shoot("curve-editor");
    js("probe.click(probe.button('Constant speed', document.getElementById('fanDialog'))); true");
    shoot("speed-editor");
    js("probe.click(probe.button('Cancel', document.getElementById('fanDialog'))); "
       "probe.rightClick(document.querySelectorAll('.sensor-row')[14]); true");
    shoot("sensor-menu");
    js("contextMenu.close(); openCreatePresetFromMenu(); true");
    shoot("new-preset");
    js("openSettingsModal(); true");
    shoot("settings");
}

// ---- The smallest window and the settings dialog ---------------------------------------------------

// The window at its default size, at the narrowest that keeps two columns, and at its smallest.
const std::vector<std::pair<int, int>> kWindowSizes = {{1040, 680}, {980, 580}, {800, 560}};

std::string sizeName(const std::pair<int, int>& size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// Save and Cancel are in view at every size, however tall the groups grow, and the groups fill their
// rows: four of them in a three-column grid left one alone on a row below the fold.
TEST_F(Page, SettingsActionsStayInViewAndGroupsFillTheirRows) {
    for (const auto& size : kWindowSizes) {
        page.resize(size.first, size.second);
        show(fixture("two-fan-intel"));
        js("openSettingsModal(); true");
        // In the window and on top at their centres: not scrolled out of the dialog nor covered.
        EXPECT_EQ(js(R"JS(['Cancel', 'Save'].map((text) => {
              const button = probe.button(text, document.getElementById('settingsDialog'));
              const box = button.getBoundingClientRect();
              const inWindow = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight
                && box.right <= innerWidth;
              const centre = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
              return inWindow && button.contains(centre);
            }))JS"),
                  json({true, true}))
            << sizeName(size);
        const json groupsPerRow = js(R"JS((() => {
              const rows = new Map();
              for (const group of document.querySelectorAll('#settingsDialog fieldset')) {
                const top = Math.round(group.getBoundingClientRect().top);
                rows.set(top, (rows.get(top) || 0) + 1);
              }
              return [...rows.values()];
            })())JS");
        ASSERT_FALSE(groupsPerRow.empty()) << sizeName(size);
        for (const json& count : groupsPerRow)
            EXPECT_EQ(count, groupsPerRow[0]) << sizeName(size) << ": groups per row " << groupsPerRow.dump();
        // Every choice reads whole in its field once chosen, beside the field's arrow.
        EXPECT_EQ(js(R"JS((() => {
              const g = document.createElement('canvas').getContext('2d');
              return [...document.querySelectorAll('#settingsDialog select')].flatMap((select) => {
                const style = getComputedStyle(select);
                g.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
                const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
                return [...select.options].map((option) => option.text)
                  .filter((text) => g.measureText(text).width > room);
              });
            })())JS"),
                  json::array())
            << sizeName(size);
        js("probe.click(probe.button('Cancel', document.getElementById('settingsDialog'))); true");
    }
}

struct WholeFansCase {
    const char* name;
    const char* fixture;
    json fans; // merged into the fixture's fans, one patch a fan
};

void PrintTo(const WholeFansCase& c, std::ostream* out) {
    *out << c.name;
}

class FansInTheSmallestWindow : public Page, public testing::WithParamInterface<WholeFansCase> {};

// At 980×580 (two columns) and 800×560 (one) both fan cards are whole, in view and out of any inner
// scroll, and none of their texts (nor a built-in preset's or a sensor's name, the top-bar sensor's with
// its tags) is cut short.
TEST_P(FansInTheSmallestWindow, ShowWhole) {
    const WholeFansCase& c = GetParam();
    for (const auto& [width, height] : {std::pair{980, 580}, std::pair{800, 560}}) {
        page.resize(width, height);
        json state = fixture(c.fixture);
        for (std::size_t i = 0; i < c.fans.size(); ++i)
            state["fans"][i].merge_patch(c.fans[i]);
        show(state);
        // A card is whole when its corners are in the window and hit the card itself.
        EXPECT_EQ(js(R"JS([...document.querySelectorAll('.fan-row')].map((row) => {
          const box = row.getBoundingClientRect();
          const [left, top, right, bottom] = [box.left + 3, box.top + 3, box.right - 3, box.bottom - 3];
          return [[left, top], [right, top], [left, bottom], [right, bottom]].every(([x, y]) =>
            x >= 0 && y >= 0 && x < innerWidth && y < innerHeight
            && row.contains(document.elementFromPoint(x, y)));
        }))JS"),
                  json(std::vector<bool>(state["fans"].size(), true)));
        EXPECT_EQ(js("fanList.scrollHeight <= fanList.clientHeight"), true);
        std::filesystem::create_directories(SCREENSHOT_DIR);
        EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/fans-" + std::to_string(width) + "x" +
                                  std::to_string(height) + "-" + std::string(c.name) + ".png"));
        EXPECT_EQ(
            js(R"JS([...document.querySelectorAll('.fan-row :is(.fan-name, .badge, .fan-detail, .fan-rpm, '
            + '.fan-target), .builtin-name, .sensor-name')]
          .filter((el) => probe.shown(el) && el.scrollWidth > el.clientWidth)
          .map((el) => el.textContent))JS"),
            json::array());
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, FansInTheSmallestWindow,
    testing::Values(
        WholeFansCase{"TwoFans", "two-fan-intel", json::array()},
        WholeFansCase{"AppleSilicon", "apple-silicon", json::array()},
        WholeFansCase{"Failsafe", "failsafe", json::array()},
        WholeFansCase{"Fahrenheit", "fahrenheit", json::array()},
        WholeFansCase{"FullSpeed",
                      "two-fan-intel",
                      json::array({{{"mode", "Constant (5,616 RPM)"},
                                    {"control_detail", "Fixed speed at 5,616 RPM"},
                                    {"actual_rpm", 5621},
                                    {"computed_target_rpm", 5616}},
                                   {{"mode", "Constant (5,186 RPM)"},
                                    {"control_detail", "Fixed speed at 5,186 RPM"},
                                    {"actual_rpm", 5186},
                                    {"computed_target_rpm", 5186}}})},
        // The health lines make both cards taller.
        WholeFansCase{"HealthMarks",
                      "two-fan-intel",
                      json::array({{{"health", "stalled"}, {"actual_rpm", 0}, {"mode", "Auto"}},
                                   {{"health", "foreign"}, {"mode", "Constant"}}})}),
    [](const testing::TestParamInfo<WholeFansCase>& info) { return std::string(info.param.name); });

struct TopBarPreviewCase {
    const char* name;
    const char* fixture;
    const char* actions; // in the open settings dialog
    json expected;       // glyph shown, label, the glyph's colour, dimmed
};

void PrintTo(const TopBarPreviewCase& c, std::ostream* out) {
    *out << c.name;
}

class TopBarPreview : public Page, public testing::WithParamInterface<TopBarPreviewCase> {};

// The preview is what the panels get: the square glyph in the item's own colours (those of the top-bar
// item's drawing) and the label text, one line whatever "Two lines" says, in the panel's colour.
TEST_P(TopBarPreview, ShowsTheGlyphAndItsLabel) {
    const TopBarPreviewCase& c = GetParam();
    show(fixture(c.fixture));
    js(std::string("openSettingsModal(); ") + c.actions + "; true");
    EXPECT_EQ(js(R"JS((() => {
          const preview = document.getElementById('topbarPreview');
          const glyph = preview.querySelector('.tp-glyph');
          return [probe.shown(glyph), preview.querySelector('.tp-label').textContent,
                  getComputedStyle(glyph).color, preview.classList.contains('off')];
        })())JS"),
              c.expected)
        << c.name;
}

const char* const kCoolGlyph = "rgb(61, 214, 140)";
const char* const kWarmGlyph = "rgb(250, 204, 20)";
const char* const kHotGlyph = "rgb(250, 112, 112)";
const char* const kMonochromeGlyph = "rgb(245, 245, 245)";

INSTANTIATE_TEST_SUITE_P(
    Settings, TopBarPreview,
    testing::Values(
        // The fixture asks for two lines: the label still puts both on one.
        TopBarPreviewCase{
            "SpeedAndTemperature", "two-fan-intel", "", {true, "2,887 RPM  58°C", kCoolGlyph, false}},
        TopBarPreviewCase{"OneLineAsked",
                          "two-fan-intel",
                          "probe.toggle('topbar_two_line')",
                          {true, "2,887 RPM  58°C", kCoolGlyph, false}},
        TopBarPreviewCase{"NoSpeed",
                          "two-fan-intel",
                          "probe.toggle('topbar_show_rpm')",
                          {true, "58°C", kCoolGlyph, false}},
        TopBarPreviewCase{"NoTemperature",
                          "two-fan-intel",
                          "probe.toggle('topbar_show_temp')",
                          {true, "2,887 RPM", kCoolGlyph, false}},
        TopBarPreviewCase{"GlyphAlone",
                          "two-fan-intel",
                          "probe.toggle('topbar_show_rpm'); probe.toggle('topbar_show_temp')",
                          {true, "", kCoolGlyph, false}},
        TopBarPreviewCase{"LabelWithoutGlyph",
                          "two-fan-intel",
                          "probe.toggle('topbar_show_icon')",
                          {false, "2,887 RPM  58°C", kCoolGlyph, false}},
        TopBarPreviewCase{"OnlyTheName",
                          "two-fan-intel",
                          "probe.toggle('topbar_show_icon'); probe.toggle('topbar_show_rpm'); "
                          "probe.toggle('topbar_show_temp')",
                          {false, "Ventrix", kCoolGlyph, false}},
        TopBarPreviewCase{"OtherFan",
                          "two-fan-intel",
                          "probe.type('[data-setting=topbar_fan]', 1)",
                          {true, "2,790 RPM  58°C", kCoolGlyph, false}},
        // 79.9 °C is still warm, though the label rounds it to 80.
        TopBarPreviewCase{"Warm",
                          "two-fan-intel",
                          "probe.type('[data-setting=topbar_sensor]', 'TC0E')",
                          {true, "2,887 RPM  80°C", kWarmGlyph, false}},
        TopBarPreviewCase{"Hot",
                          "two-fan-intel",
                          "probe.type('[data-setting=topbar_sensor]', 'TC0D')",
                          {true, "2,887 RPM  81°C", kHotGlyph, false}},
        TopBarPreviewCase{"Monochrome",
                          "two-fan-intel",
                          "probe.type('[data-setting=topbar_sensor]', 'TC0D'); "
                          "probe.toggle('topbar_monochrome')",
                          {true, "2,887 RPM  81°C", kMonochromeGlyph, false}},
        TopBarPreviewCase{"Fahrenheit", "fahrenheit", "", {true, "2,887 RPM  136°F", kCoolGlyph, false}},
        TopBarPreviewCase{"Fanless", "fanless", "", {true, "49°C", kCoolGlyph, false}},
        TopBarPreviewCase{"HiddenFromTheTopBar",
                          "two-fan-intel",
                          "probe.toggle('show_menubar')",
                          {true, "2,887 RPM  58°C", kCoolGlyph, true}}),
    [](const testing::TestParamInfo<TopBarPreviewCase>& info) { return std::string(info.param.name); });

// The label and the readings reach different panels, and the spin follows the menu, not the pointer:
// the group says so, or the speed, temperature and two-line choices seem to do nothing on some desktops.
TEST_F(Page, TopBarGroupSaysWhatEachPanelShows) {
    show(fixture("two-fan-intel"));
    js("openSettingsModal(); true");
    const std::string note = js("document.getElementById('topbarPanels').textContent");
    for (const char* panel : {"GNOME Shell", "Ayatana", "Budgie", "MATE", "KDE Plasma", "Xfce"})
        EXPECT_NE(note.find(panel), std::string::npos) << panel << " in: " << note;
    EXPECT_EQ(js("probe.setting('topbar_hover_spin').closest('label').textContent.trim()"),
              "Spin icon while its menu is open");
}

// A menu opens just below its button, where the desktop puts a tooltip: a menu opener has none of the
// desktop's, and its own tip, shown on hover and keyboard focus, is beside the button at its height,
// clear of the menu; while the menu is open it is not shown.
TEST_F(Page, AMenuOpenersTipStaysClearOfItsMenu) {
    show(fixture("two-fan-intel"));
    for (const auto& [opener, tip] :
         {std::pair{"document.querySelectorAll('.sensor-row')[14].querySelector('.icon-button')",
                    "Sensor actions"},
          std::pair{"probe.fanRow('Right Side').querySelector('.icon-button')", "More actions"}}) {
        // Focused from the keyboard, as a hover would show it.
        js(std::string(opener) + ".previousElementSibling.tabIndex = -1; " + opener +
           ".previousElementSibling.focus(); true");
        ASSERT_TRUE(page.pressKey("Tab"));
        ASSERT_EQ(js(std::string("document.activeElement === ") + opener), true) << tip;
        EXPECT_EQ(
            js(std::string("(() => { const b = ") + opener +
               "; const after = getComputedStyle(b, '::after');"
               "return [b.getAttribute('title'), after.content, parseFloat(after.right) >= b.offsetWidth, "
               "parseFloat(after.height) <= b.offsetHeight]; })()"),
            json({nullptr, "\"" + std::string(tip) + "\"", true, true}))
            << tip;
        js("probe.click(" + std::string(opener) + "); true");
        EXPECT_EQ(js("[probe.count('#contextMenu .menu-heading'), getComputedStyle(" + std::string(opener) +
                     ", '::after').content]"),
                  json({1, "none"}))
            << tip;
        js("contextMenu.close(); true");
    }
}

// The tags beside a sensor and the curve settings say what they mean where they appear.
TEST_F(Page, TagsAndCurveSettingsExplainThemselves) {
    show(fixture("two-fan-intel"));
    EXPECT_EQ(
        js("[...document.querySelectorAll('.sensor-row[data-key=TC_AVG] .sensor-tag')].map((t) => t.title)"),
        json({"TOP: the top bar shows this sensor’s reading",
              "CTRL: the control sensor, which a curve follows when it names none of its own"}));
    js("openSettingsModal(); true");
    for (const char* setting : {"smoothing_alpha", "control_sensor"}) {
        const json note =
            js(std::string("(() => { const field = probe.setting('") + setting +
               "'); const note = document.getElementById(field.getAttribute('aria-describedby'));"
               "return note && probe.shown(note) ? note.textContent : null; })()");
        EXPECT_TRUE(note.is_string() && note.get<std::string>().size() > 40) << setting << ": " << note;
    }
}

// Pictures for people to look at: the dashboard and the settings at the default and the smallest size, dark
// and light.
TEST_F(Page, ScreensAtBothSizes) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    for (const auto& size : kWindowSizes) {
        page.resize(size.first, size.second);
        for (const char* theme : {"graphite", "light"}) {
            json state = fixture("two-fan-intel");
            state["theme"] = theme;
            show(state);
            const std::string suffix = sizeName(size) + "-" + theme + ".png";
            EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/dashboard-" + suffix));
            js("probe.click(document.querySelectorAll('.sensor-row')[3].querySelector('.icon-button'));"
               "true");
            EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/sensor-actions-" + suffix));
            js("contextMenu.close(); openSettingsModal(); true");
            EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/settings-" + suffix));
            js("probe.click(probe.button('Cancel', document.getElementById('settingsDialog'))); true");
        }
    }
}

// ---- Any screen from 800×600 up ---------------------------------------------------------------------

// The window on a 800×600 screen (its panel and title bar taken) and on a common laptop screen.
const std::vector<std::pair<int, int>> kScreenSizes = {{800, 560}, {1366, 768}};

// In the window and on top at its centre: not scrolled out of its dialog nor covered.
const char* const kInViewProbe = R"JS((el) => {
  const box = el.getBoundingClientRect();
  const inWindow = box.width > 0 && box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
  return inWindow && el.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
})JS";

struct DialogCase {
    const char* name;
    const char* open; // a script that opens it
    const char* dialog;
};

const DialogCase kDialogs[] = {
    {"curve-editor",
     "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Edit curve…')",
     "fanDialog"},
    {"speed-editor",
     "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Custom speed…')",
     "fanDialog"},
    {"new-preset", "openCreatePresetFromMenu()", "presetDialog"},
    {"settings", "openSettingsModal()", "settingsDialog"},
    {"delete-preset", "probe.click(document.querySelector('.preset-row .danger'))", "confirmDialog"},
};

// Every dialog's title and buttons are in view at both sizes, however long the dialog's body.
TEST_F(Page, EveryDialogKeepsItsTitleAndButtonsInView) {
    std::filesystem::create_directories(SCREENSHOT_DIR);
    for (const auto& [width, height] : kScreenSizes) {
        page.resize(width, height);
        for (const char* theme : {"graphite", "light"}) {
            json state = fixture("two-fan-intel");
            state["theme"] = theme;
            show(state);
            for (const DialogCase& d : kDialogs) {
                const std::string where = std::to_string(width) + "x" + std::to_string(height) + " " + d.name;
                js(std::string(d.open) + "; true");
                EXPECT_EQ(js(std::string("(() => { const inView = ") + kInViewProbe +
                             "; const dialog = " + "document.getElementById('" + d.dialog + "');" +
                             "return [inView(dialog.querySelector('h2')), " +
                             "[...dialog.querySelectorAll('.dialog-actions button')].every(inView)]; })()"),
                          json({true, true}))
                    << where;
                EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/" + std::string(d.name) + "-" +
                                          std::to_string(width) + "x" + std::to_string(height) + "-" + theme +
                                          ".png"));
                js("Dialog.current.cancel(); true");
            }
        }
    }
}

// A field reached by Tab is wholly above the button bar that stays at the dialog's foot, and a dialog
// opened again starts at its top (its title and "Apply to"), whatever it was scrolled to before.
TEST_F(Page, TheCurveEditorShowsItsFocusedFieldAndOpensAtItsTop) {
    const std::string open =
        "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Edit curve…'); true";
    const std::string dialog = "document.getElementById('fanDialog')";
    for (const auto& [width, height] : kScreenSizes) {
        const std::string where = std::to_string(width) + "x" + std::to_string(height);
        page.resize(width, height);
        show(fixture("two-fan-intel"));
        js(open);
        js("curveEnd.focus(); true");
        for (int i = 0; i < 6 && js("document.activeElement.id") != "fanPresetName"; ++i)
            ASSERT_TRUE(page.pressKey("Tab")) << page.lastError();
        ASSERT_EQ(js("document.activeElement.id"), "fanPresetName") << where;
        EXPECT_EQ(js("fanPresetName.getBoundingClientRect().bottom <= " + dialog +
                     ".querySelector('.dialog-actions').getBoundingClientRect().top"),
                  true)
            << where;
        EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/curve-editor-focus-" + where + ".png"));
        js(dialog + ".scrollTop = 1e4; Dialog.current.cancel(); true");
        js(open);
        EXPECT_EQ(js(std::string("(() => { const inView = ") + kInViewProbe + "; return [" + dialog +
                     ".scrollTop, inView(fanDialogTitle), inView(fanTarget)]; })()"),
                  json({0, true, true}))
            << where;
        js("Dialog.current.cancel(); true");
    }
}

// On a 800×600 screen the dashboard is one column with no sideways scroll: the header's buttons are in
// view, and every sensor can be scrolled to.
TEST_F(Page, TheDashboardFitsA800x600Screen) {
    page.resize(800, 560);
    for (const char* theme : {"graphite", "light"}) {
        json state = fixture("two-fan-intel");
        state["theme"] = theme;
        show(state);
        const std::string inView = std::string("const inView = ") + kInViewProbe + ";";
        EXPECT_EQ(js("(() => {" + inView +
                     "return [document.documentElement.scrollWidth <= innerWidth, inView(openSettings), "
                     "inView(openHelp), inView(statusPill)]; })()"),
                  json({true, true, true, true}))
            << theme;
        EXPECT_TRUE(page.snapshot(SCREENSHOT_DIR "/dashboard-800x560-" + std::string(theme) + ".png"));
        EXPECT_EQ(js("(() => {" + inView +
                     "const rows = [...document.querySelectorAll('.sensor-row')];"
                     "return rows.filter((row) => { row.scrollIntoView({ block: 'nearest' }); "
                     "return !inView(row.querySelector('.sensor-value')); }).length; })()"),
                  0)
            << theme;
        EXPECT_TRUE(
            page.snapshot(SCREENSHOT_DIR "/dashboard-800x560-scrolled-" + std::string(theme) + ".png"));
    }
}

// ---- One vocabulary, in the user's unit --------------------------------------------------------------

// Every text a person can read on the page: what it shows, its tooltips, labels, choices and placeholders.
const char* const kReadableTexts = R"JS([document.body.innerText,
  ...[...document.querySelectorAll('[title], [aria-label], [placeholder]')].flatMap((el) =>
    ['title', 'aria-label', 'placeholder'].map((name) => el.getAttribute(name) || '')),
  ...[...document.querySelectorAll('option')].map((option) => option.textContent)].join('\n'))JS";

// With Fahrenheit chosen no Celsius is left on any screen of the page, built-in preset and curve included.
TEST_F(Page, FahrenheitLeavesNoCelsiusOnAnyScreen) {
    json state = fixture("fahrenheit");
    state["active_preset"] = "CPU Cooling (Sensor)";
    show(state);
    const auto check = [&](const char* screen) {
        const std::string texts = js(kReadableTexts);
        EXPECT_EQ(texts.find("°C"), std::string::npos) << screen << ":\n" << texts;
    };
    check("dashboard");
    EXPECT_EQ(js("[activePreset.textContent, "
                 "document.querySelector('.builtin[data-preset=\"CPU Cooling (Sensor)\"]').textContent, "
                 "probe.fanRow('Left Side').querySelector('.badge').textContent]"),
              json({"CPU Cooling Curve (140°F - 185°F)", "CPU Cooling Curve (140°F - 185°F)",
                    "Curve (131°F - 176°F)"}));
    for (const char* open :
         {"probe.click(document.querySelectorAll('.sensor-row')[3].querySelector('.icon-button'))",
          "probe.click(probe.button('Control ▾', probe.fanRow('Left Side')))",
          "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Edit curve…')",
          "probe.click(probe.button('Control ▾', probe.fanRow('Left Side'))); probe.menu('Custom speed…')",
          "openCreatePresetFromMenu()", "openSettingsModal()"}) {
        js(std::string(open) + "; true");
        check(open);
        js("contextMenu.close(); if (Dialog.current) Dialog.current.cancel(); true");
    }
}

// ---- Contrast -------------------------------------------------------------------------------------------

// Every text the page draws, with its colour over whatever lies behind it (each stop of a gradient, each
// translucent layer down to an opaque one), as pairs that fall short of WCAG AA's 4.5:1.
const char* const kContrastProbe = R"JS((() => {
  const g = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  g.canvas.width = g.canvas.height = 1;
  const rgba = (css) => {
    g.clearRect(0, 0, 1, 1);
    g.fillStyle = '#000';
    g.fillStyle = css;
    g.fillRect(0, 0, 1, 1);
    const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
    return [r, gr, b, a / 255];
  };
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
  const luminance = (c) => {
    const [r, gr, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * gr + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The opaque colours that can lie behind an element's text.
  const behind = (el) => {
    if (!el || el === document.documentElement) return [[255, 255, 255, 1]];
    const style = getComputedStyle(el);
    const layers = (style.backgroundImage.match(/(rgba?|color)\([^)]*\)/g) || []).map(rgba).filter((c) => c[3] > 0);
    const fill = rgba(style.backgroundColor);
    if (fill[3] > 0) layers.push(fill);
    if (!layers.length) return behind(el.parentElement);
    if (layers.every((c) => c[3] === 1)) return layers;
    const below = behind(el.parentElement);
    return layers.flatMap((c) => (c[3] === 1 ? [c] : below.map((b) => over(c, b))));
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === 'visible';
  const texts = [...document.querySelectorAll('body *')].filter((el) =>
    [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '') && shown(el));
  const faults = [];
  for (const el of texts) {
    const style = getComputedStyle(el);
    let colour = rgba(el instanceof SVGElement ? style.fill : style.color);
    for (let up = el; up; up = up.parentElement) colour = [...colour.slice(0, 3), colour[3] * Number(getComputedStyle(up).opacity)];
    for (const background of behind(el)) {
      const r = ratio(over(colour, background), background);
      if (r < 4.5) faults.push(`${el.className.baseVal ?? el.className} ${el.textContent.trim().slice(0, 30)}: ${style.color} on rgb(${background.slice(0, 3)}) ${r.toFixed(2)}`);
    }
  }
  return [...new Set(faults)];
})())JS";

// Each theme's texts, on the dashboard in its usual and alarmed states, in an open menu and in each dialog.
TEST_F(Page, EveryTextMeetsAAContrastInEveryTheme) {
    for (const char* theme : {"graphite", "midnight", "nordic", "emerald", "light"}) {
        const auto check = [&](const char* screen) {
            EXPECT_EQ(js(kContrastProbe), json::array()) << theme << ", " << screen;
        };
        for (const char* name : {"two-fan-intel", "read-only", "failsafe"}) {
            json state = fixture(name);
            state["theme"] = theme;
            state["save_error"] = "Cannot save settings in /home/u/.config/Ventrix: Is a directory";
            state["fans"][0].merge_patch({{"health", "stalled"}, {"actual_rpm", 0}});
            state["fans"][1].merge_patch({{"health", "foreign"}});
            show(state);
            check(name);
        }
        js("probe.click(document.querySelectorAll('.sensor-row')[3].querySelector('.icon-button')); true");
        check("sensor actions");
        js("contextMenu.close(); probe.click(probe.button('Control ▾', probe.fanRow('Left Side')));"
           "probe.menu('Edit curve…'); true");
        check("curve editor");
        js("probe.click(probe.button('Constant speed', document.getElementById('fanDialog'))); true");
        check("speed editor");
        js("probe.click(probe.button('Cancel', document.getElementById('fanDialog'))); "
           "openCreatePresetFromMenu(); true");
        check("new preset");
        js("probe.click(probe.button('Cancel', document.getElementById('presetDialog'))); "
           "openSettingsModal(); true");
        check("settings");
        js("probe.click(probe.button('Cancel', document.getElementById('settingsDialog'))); "
           "probe.click(document.querySelector('.preset-row .danger')); true");
        check("delete");
        js("Dialog.current.cancel(); true");
    }
}

} // namespace
