#pragma once

#include <string>

// Whether a (trimmed) name may be saved or imported as a custom preset: not empty, not one of
// the built-in presets (a custom one of that name could never be applied, and would make the
// dashboard claim "Automatic" with fans forced), no U+0000 (menus and C strings cut the name
// there) and at most kMaxPresetNameLength characters.
bool isAcceptableCustomPresetName(const std::string& name);

inline constexpr long kMaxPresetNameLength = 200;
