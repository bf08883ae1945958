#!/bin/sh
# Installs the Debian/Ubuntu packages Ventrix needs to build, run and test.
# Idempotent: quiet and quick when everything is already present.
set -eu

PACKAGES="
build-essential
cmake
pkg-config
libgtest-dev
libgmock-dev
libbenchmark-dev
nlohmann-json3-dev
libglib2.0-dev
util-linux
libglib2.0-bin
dbus-daemon
desktop-file-utils
appstream
libgtk-3-dev
xvfb
xauth
man-db
groff-base
pkexec
"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
