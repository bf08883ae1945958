#pragma once

#include "DesktopServices.h"

// The desktop services of this platform, as the application uses them.
DesktopServices platformDesktopServices();
