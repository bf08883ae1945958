#pragma once

#include "services/DesktopServices.h"

// The desktop services of this platform, as the application uses them.
DesktopServices platformDesktopServices();
