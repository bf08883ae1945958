#pragma once

#include <string>

// The files compiled into the program (the manual, the icon), under this resource path.
inline constexpr const char* kBundledResourcePath = "/com/halvane/Ventrix/";

// Makes the bundled files reachable through GResource lookups; safe to call more than once.
void registerBundledResources();

// The bundled file's contents, or "" when there is none by that name.
std::string bundledText(const std::string& name);
