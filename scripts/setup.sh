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
libglib2.0-dev-bin
libgtk-3-dev
libwebkit2gtk-4.1-dev
libsoup-3.0-dev
librsvg2-common
xvfb
xauth
libcairo2-dev
libpango1.0-dev
libgdk-pixbuf-2.0-dev
libdbusmenu-glib-dev
fonts-dejavu-core
dbus-daemon
util-linux
libkeybinder-3.0-dev
libxtst-dev
pkexec
libnotify-dev
x11-utils
xdotool
imagemagick
libglib2.0-bin
desktop-file-utils
appstream
man-db
groff-base
python3-dbusmock
python3-prometheus-client
prometheus-node-exporter
xfce4-panel
xfconf
debhelper
dpkg-dev
lintian
ccache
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
