/*
 * Checks the menu of the top-bar item, mostly by printing it as text and comparing whole menus.
 * describe walks the tree of items and writes one line for each, so expected menus can be raw
 * strings that end in the shared kPreferences and kCommands. Most tests call buildStatusMenu with
 * hand-made display values; the one with thousands of presets goes from a snapshot through
 * StatusBarController instead. The last test compares menus with sameMenuStructure, which tells
 * new readings and ticks from a change of items.
 */
#include "desktop/StatusMenuModel.h"
#include "desktop/PresetsMenuModel.h"
#include "desktop/StatusBarController.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// A title's bidirectional isolates, visible: «name».
std::string visibleIsolates(std::string title) {
    // Each search starts again from the beginning, and ends because the replacements contain
    // neither mark.
    for (const auto& [mark, shown] : {std::pair{"\u2068", "«"}, std::pair{"\u2069", "»"}})
        for (auto at = title.find(mark); at != std::string::npos; at = title.find(mark))
            title.replace(at, std::string(mark).size(), shown);
    return title;
}

// One line per entry: "title [action(target)] <accelerator> {on|off} (disabled)", submenus indented;
// a choice among a group (a radio item) shows (•) or ( ) in place of {on} or {off}.
void describe(const std::vector<StatusMenuItem>& items, const std::string& indent, std::ostringstream& out) {
    for (const auto& item : items) {
        out << indent;
        // A separator prints nothing but its dashes; any other field it carried would not show in
        // the comparison.
        if (item.isSeparator) {
            out << "---\n";
            continue;
        }
        out << visibleIsolates(item.title);
        if (!item.action.empty())
            out << " [" << item.action << (item.target ? "(" + *item.target + ")" : "") << "]";
        if (!item.accelerator.empty())
            out << " <" << item.accelerator << ">";
        // An item without a checked value prints no mark, which keeps "cannot be ticked" apart
        // from "not ticked".
        if (item.checked && item.radio)
            out << (*item.checked ? " (•)" : " ( )");
        else if (item.checked)
            out << (*item.checked ? " {on}" : " {off}");
        if (!item.enabled)
            out << " (disabled)";
        out << "\n";
        // Submenus add four spaces for each level. The two spaces before telemetry lines in the
        // expected menus are part of their titles, as those items are at the top level.
        describe(item.submenu, indent + "    ", out);
    }
}

std::string describe(const std::vector<StatusMenuItem>& items) {
    std::ostringstream out;
    describe(items, "", out);
    return out.str();
}

// The submenu as kSettings makes it, so a change to either needs the other changed too. The
// closing newline lets kCommands follow directly.
const char* const kPreferences = R"(Top Bar Preferences
    Show Icon [toggle-topbar-icon] {on}
    Show Fan RPM [toggle-topbar-rpm] {off}
    Show Temperature [toggle-topbar-temp] {on}
    ---
    Monochrome Top Bar [toggle-topbar-monochrome] {on}
    Two-Line Compact Display [toggle-topbar-two-line] {off}
    Spin Icon While Its Menu Is Open [toggle-topbar-hover-spin] {on}
    ---
    Use Fahrenheit (°F) [toggle-fahrenheit] {on}
    ---
    Hide from Top Bar [toggle-show-menubar] {off}
)";

// The accelerator itself is "<Control>q"; the outer pair of angle brackets comes from describe.
const char* const kCommands = R"(User Manual & Support... [show-help]
Check for Updates... [check-for-updates]
About Ventrix [show-about]
---
Quit Ventrix [quit] <<Control>q>
)";

// The icon, the temperature and the item's own visibility are left at their defaults, which the
// expected menus take to be on.
const VentrixSettings kSettings{.useFahrenheit = true,
                                .topbarShowRpm = false,
                                .topbarMonochrome = true,
                                .topbarTwoLine = false,
                                .topbarHoverSpin = true};

TEST(StatusMenuModel, WithFansTelemetryPresetsAndCustomPresets) {
    // A custom preset shares its name with the built-in Full Blast. Both entries carry the same
    // target, so both are marked as active; only the custom one has isolates around its name.
    const StatusDisplayValues values{.latestActivePreset = "Full Blast",
                                     .latestMenuPresets = {"Quiet", "Full Blast"},
                                     .latestFanLines = {"Left Fan: 2,100 RPM (Automatic)"},
                                     .latestTempLines = {"CPU Proximity (Top Bar): 61 °F"}};
    EXPECT_EQ(describe(buildStatusMenu(values, kSettings)), std::string(R"(Show Ventrix Window [show-window]
---
Live Telemetry (disabled)
  Left Fan: 2,100 RPM (Automatic) (disabled)
  CPU Proximity (Top Bar): 61 °F (disabled)
---
Fan Control Presets (disabled)
Automatic (System Controlled) [active-preset(Automatic)] ( )
Full Blast (Maximum RPM) [active-preset(Full Blast)] (•)
CPU Cooling Curve (140°F - 185°F) [active-preset(CPU Cooling (Sensor))] ( )
---
Saved Custom Presets (disabled)
«Quiet» [active-preset(Quiet)] ( )
«Full Blast» [active-preset(Full Blast)] (•)
---
+ Create Custom Preset... [new-custom-preset]
---
)") + kPreferences + kCommands);
}

TEST(StatusMenuModel, TheCurvePresetsTitleNamesItsRangeInTheChosenUnit) {
    const StatusDisplayValues values{.latestFanLines = {"Left Fan: 2,100 RPM (Automatic)"}};
    // The range is 60 to 85 °C, and 60 × 9 / 5 + 32 = 140 while 85 × 9 / 5 + 32 = 185.
    for (const auto& [fahrenheit, title] : {std::pair{false, "CPU Cooling Curve (60°C - 85°C)"},
                                            std::pair{true, "CPU Cooling Curve (140°F - 185°F)"}}) {
        VentrixSettings settings = kSettings;
        settings.useFahrenheit = fahrenheit;
        const auto menu = buildStatusMenu(values, settings);
        // Looks the preset up by its target, since the title is what changes with the unit.
        const auto curve = std::find_if(menu.begin(), menu.end(), [](const StatusMenuItem& item) {
            return item.target == std::optional<std::string>("CPU Cooling (Sensor)");
        });
        // Has to stop the test here, because the next line reads through the iterator.
        ASSERT_NE(curve, menu.end());
        EXPECT_EQ(curve->title, title);
        EXPECT_EQ(presetsMenuEntries({}, "Automatic", fahrenheit)[2].title, title)
            << "the menu bar says the same";
        if (fahrenheit) {
            // Searches the whole menu, so a Celsius sign left in any other item fails as well.
            EXPECT_EQ(describe(menu).find("°C"), std::string::npos) << describe(menu);
        }
    }
}

TEST(StatusMenuModel, BeforeTheFirstSnapshot) {
    // With no fan lines a placeholder fills the telemetry section, and Automatic is marked as
    // active. With no custom presets their heading and separator are left out too.
    EXPECT_EQ(describe(buildStatusMenu(StatusDisplayValues{}, kSettings)),
              std::string(R"(Show Ventrix Window [show-window]
---
Live Telemetry (disabled)
  Reading sensors... (disabled)
---
Fan Control Presets (disabled)
Automatic (System Controlled) [active-preset(Automatic)] (•)
Full Blast (Maximum RPM) [active-preset(Full Blast)] ( )
CPU Cooling Curve (140°F - 185°F) [active-preset(CPU Cooling (Sensor))] ( )
---
+ Create Custom Preset... [new-custom-preset]
---
)") + kPreferences +
                  kCommands);
}

TEST(StatusMenuModel, FanlessHasNoPresetsNoRpmAndNoSpin) {
    // The saved preset is given on purpose: a fanless machine must drop both preset sections even
    // when there are presets to list.
    const StatusDisplayValues values{.latestIsFanless = true,
                                     .latestMenuPresets = {"Quiet"},
                                     .latestFanLines = {"Fanless Mac (Sensor Monitoring Mode)"}};
    VentrixSettings hidden = kSettings;
    // Hiding the item changes the last preference's title from "Hide from Top Bar" to "Show in Top
    // Bar", while its tick stays off.
    hidden.showMenubar = false;
    EXPECT_EQ(describe(buildStatusMenu(values, hidden)), std::string(R"(Show Ventrix Window [show-window]
---
Live Telemetry (disabled)
  Fanless Mac (Sensor Monitoring Mode) (disabled)
---
Top Bar Preferences
    Show Icon [toggle-topbar-icon] {on}
    Show Temperature [toggle-topbar-temp] {on}
    ---
    Monochrome Top Bar [toggle-topbar-monochrome] {on}
    Two-Line Compact Display [toggle-topbar-two-line] {off}
    ---
    Use Fahrenheit (°F) [toggle-fahrenheit] {on}
    ---
    Show in Top Bar [toggle-show-menubar] {off}
)") + kCommands);
}

TEST(StatusMenuModel, ThousandsOfPresetsListTheFirstFewAndTheActiveOneThenTheWholeList) {
    StateSnapshot snapshot;
    snapshot.fans = {
        SnapshotFan{RawSMCFan{0, "Left Fan", 2100, 1200, 6000, 2100, "Auto"}, 2100, "Automatic", ""}};
    SnapshotPresets presets;
    for (int i = 0; i < 10000; ++i) {
        // "preset 09999" takes 12 characters and a terminator, so 16 bytes are enough.
        char name[16];
        std::snprintf(name, sizeof name, "preset %05d", i);
        presets.push_back({name, "", {}});
    }
    snapshot.customPresets = std::make_shared<const SnapshotPresets>(std::move(presets));
    VentrixSettings settings = kSettings;
    // Far beyond the 30 entries listed from the start, so it appears only because it is active.
    settings.activePreset = "preset 09000";
    // Going through the controller also covers the step from a snapshot to display values.
    StatusBarController controller;
    controller.update(snapshot, settings);

    std::string expected = "Saved Custom Presets (disabled)\n";
    for (int i = 0; i < 30; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "«preset %05d» [active-preset(preset %05d)] ( )\n", i, i);
        expected += line;
    }
    expected +=
        "«preset 09000» [active-preset(preset 09000)] (•)\nAll 10000 Custom Presets... [show-window]\n";
    const std::string menu = describe(controller.statusMenu());
    // Cuts out the custom section, from its heading to the next separator. Without the heading,
    // substr throws and the test fails.
    const std::string listed = menu.substr(menu.find("Saved Custom Presets"));
    EXPECT_EQ(listed.substr(0, listed.find("---")), expected);
    // Numbering starts at 0, so the first 30 entries end at 00029 and this is the first name left
    // out.
    EXPECT_EQ(menu.find("preset 00030"), std::string::npos);

    // One preset past the limit, and it the active one: all are listed, and the whole list is still offered,
    // as in the menu bar.
    snapshot.customPresets = std::make_shared<const SnapshotPresets>(
        SnapshotPresets(snapshot.customPresets->begin(), snapshot.customPresets->begin() + 31));
    // The shortened list holds 00000 to 00030, which is 31 presets.
    settings.activePreset = "preset 00030";
    controller.update(snapshot, settings);
    EXPECT_NE(describe(controller.statusMenu()).find("All 31 Custom Presets... [show-window]"),
              std::string::npos);
}

TEST(StatusMenuModel, NamesShowAsTypedAndOnlyCarriableOnesCanBeChosen) {
    // The length is given because a plain C string would end at the NUL: three letters, the NUL
    // and five letters make 9.
    const std::string nul("nul\0Quiet", 9);
    const StatusDisplayValues values{.latestMenuPresets = {"my_preset", nul, "Quiet", std::string(300, 'x')},
                                     .latestFanLines = {"Left Fan: 2,100 RPM (Automatic)"}};
    const auto menu = buildStatusMenu(values, kSettings);
    // Finds an entry by its tooltip, which holds the full name even when the title is cut. A
    // missing entry gives an empty item, so the checks on titles fail without reading past the
    // end.
    const auto entry = [&](const std::string& shownName) {
        const auto found = std::find_if(menu.begin(), menu.end(), [&](const StatusMenuItem& item) {
            return item.tooltip == "\u2068" + shownName + "\u2069";
        });
        return found == menu.end() ? StatusMenuItem{} : *found;
    };
    EXPECT_EQ(entry("my_preset").title, "\u2068my_preset\u2069");
    EXPECT_EQ(entry("my_preset").target, "my_preset");
    // The NUL is shown as the visible symbol U+2400, and the entry stays in the list but cannot be
    // chosen.
    const StatusMenuItem withNul = entry("nul\u2400Quiet");
    EXPECT_EQ(withNul.title, "\u2068nul\u2400Quiet\u2069");
    EXPECT_FALSE(withNul.enabled);
    EXPECT_TRUE(withNul.action.empty()) << "choosing it would apply \"nul\"";
    const StatusMenuItem longName = entry(std::string(300, 'x'));
    // The title keeps 40 of the 300 characters and adds an ellipsis. The closing isolate comes
    // after the cut, so it still ends what the opening one began.
    EXPECT_EQ(longName.title, "\u2068" + std::string(40, 'x') + "\u2026\u2069");
    EXPECT_EQ(longName.tooltip, "\u2068" + std::string(300, 'x') + "\u2069");
}

TEST(StatusMenuModel, NewReadingsKeepTheMenuStructureAndNewItemsChangeIt) {
    StatusDisplayValues values{.latestMenuPresets = {"Quiet"},
                               .latestFanLines = {"Left Fan: 2,100 RPM (Auto)"}};
    const auto shown = buildStatusMenu(values, kSettings);
    StatusDisplayValues polled = values;
    // Only the text of a telemetry line, the active preset and a tick differ from the menu shown,
    // and none of these counts as a new structure.
    polled.latestFanLines = {"Left Fan: 2,350 RPM (Auto)"};
    polled.latestActivePreset = "Quiet";
    VentrixSettings toggled = kSettings;
    toggled.topbarMonochrome = false;
    EXPECT_TRUE(sameMenuStructure(shown, buildStatusMenu(polled, toggled)));

    StatusDisplayValues added = values;
    added.latestMenuPresets.push_back("Loud");
    StatusDisplayValues secondFan = values;
    secondFan.latestFanLines.push_back("Right Fan: 2,000 RPM (Auto)");
    // Renaming keeps the number of items the same, so comparing counts alone would miss it.
    StatusDisplayValues renamed = values;
    renamed.latestMenuPresets = {"Calm"};
    // Fanless removes whole sections and some preferences.
    StatusDisplayValues fanless = values;
    fanless.latestIsFanless = true;
    for (const auto& changed : {added, secondFan, renamed, fanless})
        EXPECT_FALSE(sameMenuStructure(shown, buildStatusMenu(changed, kSettings)));
}

} // namespace
