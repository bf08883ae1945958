#pragma once

#include <cstddef>
#include <string>
#include <vector>

// How custom presets appear in the menus (the status menu and the Presets menu): a menu
// stays usable with thousands of presets, and every name reads as it was typed.

// The custom presets a menu lists: the first `menuPresetLimit` in display order, and the
// active one after them when it is further down. The dashboard lists them all.
inline constexpr std::size_t menuPresetLimit = 30;
std::vector<std::string> menuPresetNames(const std::vector<std::string>& customPresetNames,
                                         const std::string& activePreset);

// The built-in curve preset's title, its range in the unit the user reads.
std::string cpuCoolingMenuTitle(bool useFahrenheit);

// The item that opens the dashboard's full list, shown when the menu lists fewer than all.
std::string allPresetsTitle(std::size_t customPresetCount);

// A name as a menu shows it: valid UTF-8, U+0000 shown as "␀" and other control
// characters as U+FFFD, cut to `menuTitleLength` characters with "…", and isolated so
// that its bidirectional text cannot reorder what surrounds it. No toolkit markup is
// applied: each menu escapes its own mnemonics.
inline constexpr std::size_t menuTitleLength = 40;
std::string menuPresetTitle(const std::string& name);

// The same name in full, for the item's tooltip (a pathological length is still cut).
inline constexpr std::size_t tooltipTitleLength = 1000;
std::string presetTooltip(const std::string& name);

// A menu item names its preset in a GVariant string, which holds neither U+0000 nor
// invalid UTF-8: such a name cannot be chosen from a menu (choosing it would apply another).
bool isMenuSelectable(const std::string& name);
