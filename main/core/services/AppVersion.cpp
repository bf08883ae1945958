/*
 * Joins the version and build constants into one value.
 */
#include "services/AppVersion.h"

#include "VentrixVersion.h"

AppVersion AppVersion::current() {
    return AppVersion{kVentrixVersion, kVentrixBuildNumber};
}
