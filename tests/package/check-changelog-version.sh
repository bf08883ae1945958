#!/bin/sh
# The newest entry of debian/changelog is the project's version, so that `make deb` packages the
# version `make test` tested. Arguments: source folder, project version.
set -eu
entry=$(sed -n '1s/^ventrix (\([^)]*\)).*/\1/p' "$1/debian/changelog")
# A Debian revision (1.0.0-2) repackages the same version.
[ "${entry%-*}" = "$2" ] || { echo "FAIL: debian/changelog is at '$entry', CMakeLists.txt at $2" >&2; exit 1; }
