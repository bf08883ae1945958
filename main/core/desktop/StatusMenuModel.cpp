/*
 * Builds the status menu as plain data and tells whether a shown menu can be updated in place.
 * Small helpers make each kind of entry, and buildStatusMenu strings them together in display
 * order from the readings and settings. Entries carry action names rather than callbacks, so
 * whoever shows the menu must route them. sameMenuStructure compares two such trees, which makes
 * the choice of action, target and check-mark presence here decide when a menu must be rebuilt.
 */
#include "desktop/StatusMenuModel.h"

#include "desktop/MenuPresetNames.h"
#include "settings/PresetName.h"

#include <algorithm>
#include <utility>

namespace {

StatusMenuItem separator() {
    return StatusMenuItem{.isSeparator = true};
}

StatusMenuItem label(std::string title) {
    return StatusMenuItem{.title = std::move(title), .enabled = false};
}

StatusMenuItem command(std::string title, std::string action) {
    return StatusMenuItem{.title = std::move(title), .action = std::move(action)};
}

StatusMenuItem toggle(std::string title, std::string action, bool on) {
    return StatusMenuItem{.title = std::move(title), .checked = on, .action = std::move(action)};
}

// The title is only for show: the tick and the target both go by name, so a shortened title still
// selects the right preset.
StatusMenuItem preset(std::string title, const std::string& name, const std::string& activePreset) {
    return StatusMenuItem{.title = std::move(title),
                          .checked = name == activePreset,
                          .radio = true,
                          .action = "active-preset",
                          .target = name};
}

StatusMenuItem customPreset(const std::string& name, const std::string& activePreset) {
    StatusMenuItem item = preset(menuPresetTitle(name), name, activePreset);
    item.tooltip = presetTooltip(name);
    // An entry that cannot be selected loses its action and target as well as being disabled.
    // Should its state change later, sameMenuStructure sees a different action and asks for a new
    // menu.
    if (!isMenuSelectable(name)) {
        item.enabled = false;
        item.action.clear();
        item.target.reset();
    }
    return item;
}

void addTelemetry(std::vector<StatusMenuItem>& menu, const StatusDisplayValues& values) {
    menu.push_back(label("Live Telemetry"));
    // The placeholder is a single entry, so the menu usually changes length, and with it
    // structure, when the first readings arrive.
    if (values.latestFanLines.empty() && values.latestTempLines.empty()) {
        menu.push_back(label("  Reading sensors..."));
        return;
    }
    for (const auto& line : values.latestFanLines)
        menu.push_back(label("  " + line));
    for (const auto& line : values.latestTempLines)
        menu.push_back(label("  " + line));
}

void addPresets(std::vector<StatusMenuItem>& menu, const StatusDisplayValues& values, bool useFahrenheit) {
    const auto& active = values.latestActivePreset;
    menu.push_back(separator());
    menu.push_back(label("Fan Control Presets"));
    menu.push_back(preset("Automatic (System Controlled)", kAutomaticPreset, active));
    menu.push_back(preset("Full Blast (Maximum RPM)", kFullBlastPreset, active));
    menu.push_back(preset(cpuCoolingMenuTitle(useFahrenheit), kCpuCoolingPreset, active));
    if (!values.latestMenuPresets.empty()) {
        menu.push_back(separator());
        menu.push_back(label("Saved Custom Presets"));
        for (const auto& name : values.latestMenuPresets)
            menu.push_back(customPreset(name, active));
        // Compares the count of saved presets, not of the names listed above, so the extra entry
        // appears only when the limit is exceeded. It opens the window.
        if (values.latestCustomPresetCount > menuPresetLimit)
            menu.push_back(command(allPresetsTitle(values.latestCustomPresetCount), "show-window"));
    }
    menu.push_back(separator());
    menu.push_back(command("+ Create Custom Preset...", "new-custom-preset"));
}

StatusMenuItem topBarPreferences(const StatusDisplayValues& values, const VentrixSettings& s) {
    // Entries about fans are left out on a fanless Mac, not disabled.
    const bool fans = !values.latestIsFanless;
    StatusMenuItem preferences{.title = "Top Bar Preferences"};
    auto& items = preferences.submenu;
    items.push_back(toggle("Show Icon", "toggle-topbar-icon", s.topbarShowIcon));
    if (fans)
        items.push_back(toggle("Show Fan RPM", "toggle-topbar-rpm", s.topbarShowRpm));
    items.push_back(toggle("Show Temperature", "toggle-topbar-temp", s.topbarShowTemp));
    items.push_back(separator());
    items.push_back(toggle("Monochrome Top Bar", "toggle-topbar-monochrome", s.topbarMonochrome));
    items.push_back(toggle("Two-Line Compact Display", "toggle-topbar-two-line", s.topbarTwoLine));
    if (fans)
        items.push_back(toggle("Spin Icon While Its Menu Is Open", "toggle-topbar-hover-spin", s.topbarHoverSpin));
    items.push_back(separator());
    items.push_back(toggle("Use Fahrenheit (°F)", "toggle-fahrenheit", s.useFahrenheit));
    items.push_back(separator());
    // The title carries the state here, so the check mark stays off. It is still a check item, and
    // flipping the title leaves the structure unchanged.
    items.push_back(
        toggle(s.showMenubar ? "Hide from Top Bar" : "Show in Top Bar", "toggle-show-menubar", false));
    return preferences;
}

} // namespace

std::vector<StatusMenuItem> buildStatusMenu(const StatusDisplayValues& values,
                                            const VentrixSettings& settings) {
    std::vector<StatusMenuItem> menu;
    menu.push_back(command("Show Ventrix Window", "show-window"));
    menu.push_back(separator());
    addTelemetry(menu, values);
    // Without fans the whole preset section goes, including its leading separator, so the
    // separator below still follows the telemetry directly.
    if (!values.latestIsFanless)
        addPresets(menu, values, settings.useFahrenheit);
    menu.push_back(separator());
    menu.push_back(topBarPreferences(values, settings));
    menu.push_back(command("User Manual & Support...", "show-help"));
    menu.push_back(command("Check for Updates...", "check-for-updates"));
    menu.push_back(command("About Ventrix", "show-about"));
    menu.push_back(separator());
    auto quit = command("Quit Ventrix", "quit");
    quit.accelerator = "<Control>q";
    menu.push_back(quit);
    return menu;
}

bool sameMenuStructure(const std::vector<StatusMenuItem>& shown, const std::vector<StatusMenuItem>& wanted) {
    // Passing both end iterators makes menus of different length unequal instead of reading past
    // the shorter one.
    return std::equal(shown.begin(), shown.end(), wanted.begin(), wanted.end(),
                      [](const StatusMenuItem& a, const StatusMenuItem& b) {
                          // Only the presence of a check mark counts, not its value. Moving the
                          // tick from Automatic to Full Blast gives true, while one more telemetry
                          // line changes the length and gives false. Submenus are compared by the
                          // same rule, down to empty ones.
                          return a.isSeparator == b.isSeparator &&
                                 a.checked.has_value() == b.checked.has_value() && a.radio == b.radio &&
                                 a.action == b.action && a.target == b.target &&
                                 a.accelerator == b.accelerator && sameMenuStructure(a.submenu, b.submenu);
                      });
}
