/*
 * Tells built-in preset names from custom ones and decides whether a custom name is acceptable.
 */
#include "settings/PresetName.h"

#include <glib.h>

bool isBuiltInPreset(const std::string& name) {
    for (const char* builtIn : kBuiltInPresets)
        if (name == builtIn)
            return true;
    return false;
}

bool isAcceptableCustomPresetName(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos || isBuiltInPreset(name))
        return false;
    const char* end = nullptr;
    // Must come before the count below, which expects valid UTF-8.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end))
        return false;
    // Counts characters, not bytes: "é" is one.
    return g_utf8_strlen(name.data(), static_cast<gssize>(name.size())) <= kMaxPresetNameLength;
}
