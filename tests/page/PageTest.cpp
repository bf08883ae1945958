// The dashboard page in the real WebKitGTK: what a user sees for each kind of machine, the exact
// messages its controls post, and that pushes never disturb what the user is doing.
#include "control/CurveControl.h"
#include "PageHarness.h"
#include "ScriptedEngineRunner.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

using nlohmann::json;

std::string fixtureText(const std::string& name) {
    return readPageFile(PAGE_FIXTURES "/" + name + ".json");
}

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
    static PageHarness& get() {
        if (!view_)
            view_ = std::make_unique<PageHarness>();
        return *view_;
    }
    void TearDown() override { view_.reset(); }

  private:
    static inline std::unique_ptr<PageHarness> view_;
};
testing::Environment* const sharedViewEnvironment = testing::AddGlobalTestEnvironment(new SharedView);

class Page : public testing::Test {
  protected:
    void SetUp() override {
        page.resize(1040, 680);
        page.confirmAnswer = true;
        ASSERT_TRUE(page.load(PAGE_DIR "/index.html")) << page.lastError();
        ASSERT_EQ(js(kPageProbe), true);
        page.takeMessages();
        page.takeDialogs();
    }

    json js(const std::string& script) {
        auto value = page.evaluate(script);
        EXPECT_TRUE(value) << script << "\n" << page.lastError();
        return value ? *value : json();
    }

    // A state after the first is drawn over a few frames: this waits until all of it is.
    void show(const json& state) {
        const auto shown =
            page.evaluateAsync("ventrixReceiveState(" + state.dump() +
                               ");"
                               "for (let i = 0; i < 4; i++) await new Promise(requestAnimationFrame);"
                               "return true;");
        ASSERT_TRUE(shown && *shown == true) << page.lastError();
    }

    PageHarness& page = SharedView::get();
};

// ---- What a user sees -------------------------------------------------------------------------------------

struct SeenCase {
    const char* fixture;
    json patch; // merged into the fixture's state before the push
    const char* expression;
    json expected;
};

void PrintTo(const SeenCase& c, std::ostream* out) {
    *out << c.fixture << " " << c.patch.dump() << ": " << c.expression;
}

class WhatTheUserSees : public Page, public testing::WithParamInterface<SeenCase> {};

TEST_P(WhatTheUserSees, AfterAPush) {
    const SeenCase& c = GetParam();
    json state = fixture(c.fixture);
    state.merge_patch(c.patch);
    show(state);
    EXPECT_EQ(js(c.expression), c.expected) << c.fixture << ": " << c.expression;
}

const json kNoPatch = json::object();

INSTANTIATE_TEST_SUITE_P(
    States, WhatTheUserSees,
    testing::Values(
        SeenCase{"two-fan-intel", kNoPatch, "probe.texts('.fan-name')", {"Left Side", "Right Side"}},
        SeenCase{"two-fan-intel", kNoPatch, "probe.texts('.fan-rpm')", {"2,887 RPM", "2,790 RPM"}},
        SeenCase{"two-fan-intel",
                 kNoPatch,
                 "probe.texts('.fan-detail')",
                 {"CPU Core (Average) • 58°C", "Fixed speed at 3200 RPM"}},
        SeenCase{"two-fan-intel",
                 kNoPatch,
                 "probe.texts('.fan-target')",
                 {"Target 2,618 RPM · +269", "Target 3,200 RPM · −410"}},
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
        SeenCase{"failsafe",
                 kNoPatch,
                 "probe.texts('.fan-row .badge')",
                 {"Safety Failsafe (Max)", "Safety Failsafe (Max)"}},
        // A refused write is shown, not swallowed.
        SeenCase{"read-only",
                 kNoPatch,
                 "[writeTile.dataset.outcome, lastWrite.textContent, lastWriteNote.textContent]",
                 {"failed", "Failed", "3,000 RPM · AppleSMC write requires administrator authorization."}},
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
                 {"Full Blast"}},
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

// ---- What the controls post -----------------------------------------------------------------------------

struct CommandCase {
    const char* name;
    const char* fixture;
    const char* actions;
    json expected; // the messages, in order
    bool confirmAnswer = true;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class ControlsPost : public Page, public testing::WithParamInterface<CommandCase> {};

TEST_P(ControlsPost, ExactlyTheseMessages) {
    const CommandCase& c = GetParam();
    show(fixture(c.fixture));
    page.confirmAnswer = c.confirmAnswer;
    js(std::string("(() => {") + c.actions + "})(), true");
    EXPECT_EQ(json(page.takeMessages()), c.expected) << c.name;
}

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
            "probe.type('#curveSensor', 'TC0P'); probe.type('#curveStart', 50); probe.type('#curveEnd', 78);"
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
                    "probe.click(document.querySelector('.preset-row .danger'))",
                    {message("deletePreset", {{"name", "Quiet Desk"}})}},
        CommandCase{"DeleteDeclined", "two-fan-intel",
                    "probe.click(document.querySelector('.preset-row .danger'))", json::array(), false},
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
            "if (choices !== 'Do nothing|Automatic|Full Blast|CPU Cooling (Sensor)|Quiet Desk|"
            "Render Farm') throw new Error(choices);"
            "probe.type('[data-setting=preset_on_battery]', 'Quiet Desk'); probe.click('#saveSettings')",
            {message("updateSettings", {{"preset_on_battery", "Quiet Desk"}})}},
        CommandCase{
            "PowerPresetWhoseNameIsGoneIsShownMissingAndKept", "two-fan-intel",
            "ventrixReceiveState(Object.assign({}, state, {preset_on_ac: 'Gone'})); openSettingsModal();"
            "const shown = probe.setting('preset_on_ac').selectedOptions[0].textContent;"
            "if (shown !== 'Gone (missing)') throw new Error(shown); probe.click('#saveSettings')",
            json::array()},
        CommandCase{"Theme",
                    "two-fan-intel",
                    "probe.click('.swatch-nordic')",
                    {message("updateSettings", {{"theme", "nordic"}})}},
        CommandCase{
            "SensorToTopBar",
            "two-fan-intel",
            "probe.rightClick(document.querySelectorAll('.sensor-row')[14]); probe.menu('Show in top bar')",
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
                    "probe.rightClick(probe.fanRow('Right Side')); probe.menu('Show in top bar')",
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

TEST_F(Page, ConfirmationsAndMessagesUseThePageDialogs) {
    show(fixture("two-fan-intel"));
    js("probe.click(document.querySelector('.preset-row .danger')); openCreatePresetFromMenu(); "
       "probe.click('#savePreset')");
    EXPECT_EQ(page.takeDialogs(),
              (std::vector<std::string>{"Delete the preset “Quiet Desk”? This cannot be undone.",
                                        "Enter a name for the preset."}));
}

// Before the first state the page knows no settings: saving a dialog of blanks would switch them all off.
TEST_F(Page, SettingsWaitForTheFirstState) {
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

    const std::string line = "document.querySelector('#tempSpark polyline').getAttribute('points')";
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
    const std::string speedLine = "document.querySelector('#rpmSpark polyline').getAttribute('points')";
    const json speedDrawn = js(speedLine);
    pushSample(58.0); // a jump is drawn at once
    EXPECT_NE(js(line), redrawn);
    EXPECT_EQ(js(speedLine), speedDrawn) << "the speed held, so its line waits";
}

TEST_F(Page, AFanMeterKeepsItsLengthWhileTheGapToItsTargetMoves) {
    json state = fixture("two-fan-intel");
    const std::string meterWidth = "document.querySelector('.fan-row .meter').getBoundingClientRect().width";
    const std::string targetText = "document.querySelector('.fan-row .fan-target').textContent";
    json& fan = state["fans"][0];
    const int target = fan["computed_target_rpm"];
    std::set<double> widths;
    for (const int gap : {0, 3, -12, -1234, 269}) {
        fan["actual_rpm"] = target + gap;
        show(state);
        widths.insert(js(meterWidth).get<double>());
    }
    EXPECT_EQ(widths.size(), 1u) << "last: " << js(targetText);
}

// The reading is placed in its column rather than laid out with the row: it must still sit between the
// meter and the actions button, the width of its column, centred on the row, in either list layout.
TEST_F(Page, ASensorReadingSitsInItsColumn) {
    for (const char* name : {"two-fan-intel", "fanless"}) {
        show(fixture(name));
        const json cells = js(R"JS(
            [...document.querySelectorAll('.sensor-row')].map((row) => {
              const box = (el) => el.getBoundingClientRect();
              const [meter, value, more] = ['.sensor-meter', '.sensor-value', '.icon-button'].map((s) => box(row.querySelector(s)));
              const middle = (b) => b.top + b.height / 2;
              return [Math.round(value.left - meter.right), Math.round(more.left - value.right), value.width,
                      Math.round(middle(value) - middle(box(row))), value.width >= row.querySelector('.sensor-value').scrollWidth];
            }))JS");
        ASSERT_FALSE(cells.empty()) << name;
        for (const json& row : cells)
            EXPECT_EQ(row, json({8, 8, 62, 0, true})) << name << ": gaps to the meter and button, width, offset "
                                                          "from the row's middle, text fits";
    }
}

TEST_F(Page, APushKeepsWhatIsBeingEdited) {
    show(fixture("two-fan-intel"));
    js("document.querySelector('.sensor-row').__kept = true; sensorList.scrollTop = 200;"
       "probe.click(probe.button('Control ▾', probe.fanRow('Right Side'))); probe.menu('Custom speed…');"
       "probe.type('#speedRpm', 4444); true");
    show(fixture("fahrenheit"));
    EXPECT_EQ(js("[speedRpm.value, speedPct.value, document.activeElement.id, "
                 "document.getElementById('fanDialog').hidden]"),
              json({"4444", "77", "speedRpm", false}));
    EXPECT_EQ(js("[sensorList.scrollTop, document.querySelector('.sensor-row').__kept === true]"),
              json({200, true}));

    js("probe.click(probe.button('Cancel', document.getElementById('fanDialog'))); openSettingsModal(); "
       "probe.type('[data-setting=failsafe_temp_c]', 99);"
       "probe.setting('hysteresis_c').focus(); true");
    json changed = fixture("two-fan-intel");
    changed["failsafe_temp_c"] = 80.0;
    changed["failsafe_enabled"] = false;
    show(changed);
    EXPECT_EQ(js("[probe.setting('failsafe_temp_c').value, probe.setting('failsafe_enabled').checked, "
                 "document.activeElement.dataset.setting, document.getElementById('settingsDialog').hidden]"),
              json({"99", true, "hysteresis_c", false}));
}

TEST_F(Page, HostileNamesRenderAsText) {
    const std::string hostile = "<img src=x onerror=\"window.injected=1\">";
    json state = fixture("two-fan-intel");
    state["sensors"][0]["name"] = hostile;
    state["fans"][0]["name"] = hostile;
    state["custom_presets"][0]["name"] = hostile;
    state["custom_presets"][0]["summary"] = hostile;
    state["hw_model"] = hostile;
    show(state);
    js("openSettingsModal(); probe.click(probe.button('Cancel', document.getElementById('settingsDialog'))); "
       "true");
    EXPECT_EQ(js("[document.querySelectorAll('img').length, typeof window.injected]"),
              json({0, "undefined"}));
    EXPECT_EQ(js("[document.querySelector('.sensor-name').textContent, probe.texts('.fan-name')[0], "
                 "probe.texts('.preset-name')[0], hwModel.textContent]"),
              json({hostile, hostile, hostile, hostile}));
}

// ---- The curve preview is the control loop's own curve
// ------------------------------------------------------

struct CurvePoint {
    double tempC;
    std::int64_t minRpm, maxRpm;
    std::optional<double> start, end;
};

// What the control loop targets for one fan on a fresh curve at this reading.
std::int64_t coreCurveTarget(const CurvePoint& p) {
    ScriptedEngineRunner engine;
    CurveControl control(engine);
    VentrixSettings settings;
    const RawSMCFan fan{0, "Fan", p.minRpm, p.minRpm, p.maxRpm, p.minRpm, "Auto"};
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
                                                       {-5.0, 0, 1000, -10.0, 0.0}}) {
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
    state["fans"][0].merge_patch({{"mode", "Constant (4800 RPM)"}, {"computed_target_rpm", 4800}});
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
    page.resize(980, 580);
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

} // namespace
