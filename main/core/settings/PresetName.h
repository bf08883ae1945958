#pragma once

#include <array>
#include <string>

// The built-in presets, in the menus' order, and the active-preset value of rules set fan by fan.
inline constexpr const char* kAutomaticPreset = "Automatic";
inline constexpr const char* kFullBlastPreset = "Full Blast";
inline constexpr const char* kCpuCoolingPreset = "CPU Cooling (Sensor)";
inline constexpr std::array<const char*, 3> kBuiltInPresets = {kAutomaticPreset, kFullBlastPreset,
                                                               kCpuCoolingPreset};
inline constexpr const char* kCustomRules = "Custom";

bool isBuiltInPreset(const std::string& name);

// Whether a (trimmed) name may be saved or imported as a custom preset: not empty, not one of
// the built-in presets (a custom one of that name could never be applied, and would make the
// dashboard claim "Automatic" with fans forced), no U+0000 (menus and C strings cut the name
// there) and at most kMaxPresetNameLength characters.
bool isAcceptableCustomPresetName(const std::string& name);

inline constexpr long kMaxPresetNameLength = 200;
