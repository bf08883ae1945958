#include "PlatformDesktopServices.h"

DesktopServices platformDesktopServices() {
    // The installer, update checker, About and manual windows, hot keys, autostart and
    // preset file choosers are plugged in here as they arrive.
    return {};
}
