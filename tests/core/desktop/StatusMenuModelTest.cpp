#include "desktop/StatusMenuModel.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// One line per entry: "title [action(target)] <accelerator> {on|off} (disabled)", submenus indented.
void describe(const std::vector<StatusMenuItem>& items, const std::string& indent, std::ostringstream& out) {
    for (const auto& item : items) {
        out << indent;
        if (item.isSeparator) {
            out << "---\n";
            continue;
        }
        out << item.title;
        if (!item.action.empty())
            out << " [" << item.action << (item.target ? "(" + *item.target + ")" : "") << "]";
        if (!item.accelerator.empty())
            out << " <" << item.accelerator << ">";
        if (item.checked)
            out << (*item.checked ? " {on}" : " {off}");
        if (!item.enabled)
            out << " (disabled)";
        out << "\n";
        describe(item.submenu, indent + "    ", out);
    }
}

std::string describe(const std::vector<StatusMenuItem>& items) {
    std::ostringstream out;
    describe(items, "", out);
    return out.str();
}

const char* const kPreferences = R"(Top Bar Preferences
    Show Icon [toggle-topbar-icon] {on}
    Show Fan RPM [toggle-topbar-rpm] {off}
    Show Temperature [toggle-topbar-temp] {on}
    ---
    Monochrome Top Bar [toggle-topbar-monochrome] {on}
    Two-Line Compact Display [toggle-topbar-two-line] {off}
    Spin Icon on Hover [toggle-topbar-hover-spin] {on}
    ---
    Use Fahrenheit (°F) [toggle-fahrenheit] {on}
    ---
    Hide from Top Bar [toggle-show-menubar] {off}
)";

const char* const kCommands = R"(User Manual & Support... [show-help]
Check for Updates... [check-for-updates]
About Ventrix [show-about]
---
Quit Ventrix [quit] <<Control>q>
)";

const VentrixSettings kSettings{.useFahrenheit = true,
                                .topbarShowRpm = false,
                                .topbarMonochrome = true,
                                .topbarTwoLine = false,
                                .topbarHoverSpin = true};

TEST(StatusMenuModel, WithFansTelemetryPresetsAndCustomPresets) {
    const StatusDisplayValues values{.latestActivePreset = "Full Blast",
                                     .latestCustomPresets = {"Quiet", "Full Blast"},
                                     .latestFanLines = {"Left Fan: 2100 RPM (Automatic)"},
                                     .latestTempLines = {"CPU Proximity (Top Bar): 61 °F"}};
    EXPECT_EQ(describe(buildStatusMenu(values, kSettings)), std::string(R"(Show Ventrix Window [show-window]
---
Live Telemetry (disabled)
  Left Fan: 2100 RPM (Automatic) (disabled)
  CPU Proximity (Top Bar): 61 °F (disabled)
---
Fan Control Presets (disabled)
Automatic (System Controlled) [active-preset(Automatic)] {off}
Full Blast (Maximum RPM) [active-preset(Full Blast)] {on}
CPU Cooling Curve (60°C - 85°C) [active-preset(CPU Cooling (Sensor))] {off}
---
Saved Custom Presets (disabled)
Quiet [active-preset(Quiet)] {off}
Full Blast [active-preset(Full Blast)] {on}
---
+ Create Custom Preset... [new-custom-preset]
---
)") + kPreferences + kCommands);
}

TEST(StatusMenuModel, BeforeTheFirstSnapshot) {
    EXPECT_EQ(describe(buildStatusMenu(StatusDisplayValues{}, kSettings)),
              std::string(R"(Show Ventrix Window [show-window]
---
Live Telemetry (disabled)
  Reading sensors... (disabled)
---
Fan Control Presets (disabled)
Automatic (System Controlled) [active-preset(Automatic)] {on}
Full Blast (Maximum RPM) [active-preset(Full Blast)] {off}
CPU Cooling Curve (60°C - 85°C) [active-preset(CPU Cooling (Sensor))] {off}
---
+ Create Custom Preset... [new-custom-preset]
---
)") + kPreferences +
                  kCommands);
}

TEST(StatusMenuModel, FanlessHasNoPresetsNoRpmAndNoSpin) {
    const StatusDisplayValues values{.latestIsFanless = true,
                                     .latestCustomPresets = {"Quiet"},
                                     .latestFanLines = {"Fanless Mac (Sensor Monitoring Mode)"}};
    VentrixSettings hidden = kSettings;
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

} // namespace
