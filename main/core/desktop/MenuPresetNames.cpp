/*
 * Prepares custom preset names for the menus: it picks which ones to list and turns each into text
 * a menu can show. Titles and tooltips go through the same displayable step and differ only in the
 * length they allow. isMenuSelectable tests the raw name instead, because the shown text may have
 * been altered and no longer identify the preset.
 */
#include "desktop/MenuPresetNames.h"

#include "settings/FanRule.h"

#include <algorithm>
#include <cmath>
#include <glib.h>

namespace {

// The two isolates work as a pair: the first lets a name take its direction from its own text, the
// second ends that effect before whatever follows.
const char* const kFirstStrongIsolate = "\u2068";
const char* const kPopDirectionalIsolate = "\u2069";
const char* const kNulSymbol = "\u2400";
const char* const kEllipsis = "\u2026";

// Valid UTF-8 without control characters, at most `length` characters (then "…").
std::string displayable(const std::string& name, std::size_t length) {
    std::string withoutNul;
    withoutNul.reserve(std::min(name.size(), length * 4 + 4));
    for (char c : name) {
        // NUL has to get its own symbol before GLib repairs the text; afterwards it could not be
        // told from an invalid byte.
        if (c == '\0')
            withoutNul += kNulSymbol;
        else
            withoutNul += c;
        // For a length of 40 this stops once 246 bytes are passed. A character takes at most 4
        // bytes, so more than 41 remain and the ellipsis is still reached; a character split by
        // the stop lies beyond the cut and is not shown.
        if (withoutNul.size() > (length + 1) * 6)
            break; // enough for `length` characters however they are encoded
    }
    gchar* valid = g_utf8_make_valid(withoutNul.data(), static_cast<gssize>(withoutNul.size()));
    std::string shown;
    std::size_t characters = 0;
    for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
        // Tested before a character is added, so a name of exactly 40 characters stays whole and
        // one of 41 becomes 40 and the ellipsis.
        if (characters == length) {
            shown += kEllipsis;
            break;
        }
        const gunichar c = g_utf8_get_char(p);
        // The line and paragraph separators are not control characters to GLib, yet they could
        // break a title over two lines, so they are named here.
        if (g_unichar_iscntrl(c) || c == 0x2028 || c == 0x2029)
            shown += "\uFFFD";
        else
            shown.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        ++characters;
    }
    // g_utf8_make_valid returns a new string that the caller must free.
    g_free(valid);
    return shown;
}

} // namespace

std::vector<std::string> menuPresetNames(const std::vector<std::string>& customPresetNames,
                                         const std::string& activePreset) {
    const std::size_t shown = std::min(customPresetNames.size(), menuPresetLimit);
    std::vector<std::string> names(customPresetNames.begin(),
                                   customPresetNames.begin() + static_cast<std::ptrdiff_t>(shown));
    // The active name is added only when found past the listed part, so a name that is no custom
    // preset adds nothing and the result holds at most 31 names.
    if (std::find(names.begin(), names.end(), activePreset) == names.end() &&
        std::find(customPresetNames.begin() + static_cast<std::ptrdiff_t>(shown), customPresetNames.end(),
                  activePreset) != customPresetNames.end())
        names.push_back(activePreset);
    return names;
}

std::string cpuCoolingMenuTitle(bool useFahrenheit) {
    auto shown = [useFahrenheit](double celsius) {
        const double value = useFahrenheit ? celsius * 9.0 / 5.0 + 32.0 : celsius;
        return std::to_string(static_cast<long>(std::lround(value))) + (useFahrenheit ? "°F" : "°C");
    };
    return "CPU Cooling Curve (" + shown(FanRule::kDefaultMinTemp) + " - " + shown(FanRule::kDefaultMaxTemp) +
           ")";
}

std::string allPresetsTitle(std::size_t customPresetCount) {
    return "All " + std::to_string(customPresetCount) + " Custom Presets...";
}

std::string menuPresetTitle(const std::string& name) {
    return kFirstStrongIsolate + displayable(name, menuTitleLength) + kPopDirectionalIsolate;
}

std::string presetTooltip(const std::string& name) {
    return kFirstStrongIsolate + displayable(name, tooltipTitleLength) + kPopDirectionalIsolate;
}

bool isMenuSelectable(const std::string& name) {
    return name.find('\0') == std::string::npos &&
           g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}
