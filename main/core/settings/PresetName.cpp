/*
 * Checks a custom preset's name, cheapest tests first.
 */
#include "settings/PresetName.h"

#include <glib.h>

bool isAcceptableCustomPresetName(const std::string& name) {
    static const char* const builtIn[] = {"Automatic", "Full Blast", "CPU Cooling (Sensor)"};
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    for (const char* builtInName : builtIn)
        if (name == builtInName)
            return false;
    const char* end = nullptr;
    // Must come before the count below, which needs valid UTF-8. The limit is in characters, so
    // 200 two-byte letters pass at 400 bytes.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end))
        return false;
    return g_utf8_strlen(name.data(), static_cast<gssize>(name.size())) <= kMaxPresetNameLength;
}
