/*
 * Fills the application's version value from two constants defined elsewhere.
 */
#include "AppVersion.h"

AppVersion AppVersion::current() {
    return AppVersion{VENTRIX_VERSION, VENTRIX_BUILD_NUMBER};
}
