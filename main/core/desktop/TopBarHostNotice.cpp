/*
 * Builds the notice from a fixed text and one of two endings; the program name appears only when
 * the application was not started from the applications menu.
 */
#include "desktop/TopBarHostNotice.h"

std::string topBarHostNotice(const std::string& program, bool startedFromApplicationsMenu) {
    const std::string reopen = startedFromApplicationsMenu
                                   ? "open it again from the applications menu."
                                   : "open it again by running " + program + " again.";
    return "Your desktop shows no top-bar items, so Ventrix's is hidden: it needs a host, such as the "
           "AppIndicator extension on GNOME. Ventrix keeps running when you close this window; " +
           reopen;
}
