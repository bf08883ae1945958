#!/bin/sh
# The Debian package as a system gets it: lintian, dpkg -i, the installed files and their modes, runs
# as an ordinary user, systemd's view where systemd is the init, and a purge that leaves nothing.
# Runs as root and changes the system while it runs: it installs the package and purges it again.
# Argument: the package, build-deb/ventrix_VERSION_ARCH.deb from `make deb`.
set -eu
[ $# = 1 ] || { echo "usage: $0 build-deb/ventrix_VERSION_ARCH.deb" >&2; exit 2; }
deb=$(realpath "$1")
source=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" = 0 ] || fail "run as root: the test installs and purges the package"
[ -f "$deb" ] || fail "no package $deb"
installed() { dpkg-query -W -f='${db:Status-Status}' ventrix 2>/dev/null | grep -qx installed; }
# Whatever is there already is someone's: the purge below would take it.
! dpkg-query -W ventrix >/dev/null 2>&1 || fail "a package ventrix is on this machine already"
! getent passwd ventrix >/dev/null || fail "a user ventrix exists already"
! dpkg-statoverride --list /usr/libexec/ventrix/fanwarden >/dev/null || fail "an override for the engine exists"

engine=/usr/libexec/ventrix/fanwarden
version=$(sed -n 's/^project(Ventrix VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "ventrix_${version}_$arch.deb" ] || fail "$(basename "$deb") is not ventrix_${version}_$arch.deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not the project's $version"

work=$(mktemp -d)
# The ordinary user's home: a throwaway one, since nobody's own does not exist.
home=$(mktemp -d)
chown nobody "$home"
overridden=no
cleanup() {
    status=$?
    [ $overridden = no ] || dpkg-statoverride --remove $engine >/dev/null 2>&1 || true
    if [ $status != 0 ] && dpkg-query -W ventrix >/dev/null 2>&1; then
        echo "(purging the package after the failure)" >&2
        dpkg --purge ventrix >/dev/null 2>&1 || true
    fi
    rm -rf "$work" "$home"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

step "lintian"
# No error, every warning mended or overridden, every override used and saying why. (lintian's
# --fail-on counts the overridden tags once --show-overrides shows them, so the lines decide.)
lintian --display-info --show-overrides "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
cat "$work/lintian"
! grep -E "^[EW]: " "$work/lintian" >/dev/null || fail "lintian reports errors or warnings"
! grep -E "unused-override|mismatched-override" "$work/lintian" || fail "an override matches nothing"
dpkg-deb -x "$deb" "$work/unpacked"
awk '/^#/ { reason = 1; next } /^$/ { reason = 0; next } !reason { bad = 1; print "no reason given: " $0 }
     END { exit bad }' "$work/unpacked/usr/share/lintian/overrides/ventrix" || fail "override without its reason"

step "contents"
dpkg-deb -c "$deb" >"$work/contents"
awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' "$work/contents" || fail "files not root's"
# One privileged file: the engine, set-user-ID root as the package has it.
privileged=$(awk '$1 ~ /[sS]/ { print $1, $2, $6 }' "$work/contents")
[ "$privileged" = "-rwsr-xr-x root/root ./usr/libexec/ventrix/fanwarden" ] || fail "privileged files: $privileged"
# The tarball's privileged helpers and their polkit actions are not the package's.
! grep -E "ventrix-install-engine|ventrix-move-release|polkit|/usr/local/|\./opt/" "$work/contents" ||
    fail "the package carries the tarball's helpers, actions or folders"

# Its dependencies first, so that what the package itself leaves behind shows alone below.
for dependency in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//' | tr -d ' '); do
    dpkg-query -W -f='${db:Status-Status}' "$dependency" 2>/dev/null | grep -qx installed ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$dependency" >/dev/null
done

# Every path outside home folders and the package system's own records, before and after.
snapshot() {
    find /etc /usr /var /opt /srv -xdev \( -path /var/log -o -path /var/cache -o -path /var/lib/apt \
        -o -path /var/lib/dpkg -o -path /var/tmp -o -path /var/backups -o -path /var/lib/xkb \) -prune -o -print |
        # shadow's backups of the account files it edits
        grep -v -x -e /etc/passwd- -e /etc/group- -e /etc/shadow- -e /etc/gshadow- -e /etc/.pwd.lock |
        LC_ALL=C sort
}
snapshot >"$work/before"

step "dpkg -i"
if ! dpkg -i "$deb"; then
    DEBIAN_FRONTEND=noninteractive apt-get -f install -y -q --no-install-recommends
fi
installed || fail "not installed"
dpkg -L ventrix | LC_ALL=C sort >"$work/files"

step "installed files"
mode() { stat -c '%a %U:%G' "$1"; }
[ "$(mode $engine)" = "4755 root:root" ] || fail "engine is $(mode $engine)"
for program in /usr/bin/ventrix /usr/bin/ventrix-simulator /usr/bin/fanwarden /usr/libexec/ventrix/ventrix-guard; do
    [ "$(mode $program)" = "755 root:root" ] || fail "$program is $(mode $program)"
done
# The application runs the privileged copy when it is the engine beside it, and the plain one on a
# simulated Mac: the two must be the same program.
cmp -s $engine /usr/bin/fanwarden || fail "the two engine copies differ"
for file in /usr/share/ventrix/index.html /usr/share/ventrix/dashboard.js \
    /usr/share/ventrix/simulator/intel-macbook-pro.smc \
    /usr/share/applications/com.halvane.Ventrix.desktop \
    /usr/share/metainfo/com.halvane.Ventrix.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/com.halvane.Ventrix.svg \
    /usr/share/icons/hicolor/48x48/apps/com.halvane.Ventrix.png \
    /usr/share/man/man1/ventrix.1.gz /usr/share/man/man1/fanwarden.1.gz /usr/share/man/man1/ventrix-simulator.1.gz \
    /lib/systemd/system/ventrix-headless.service /usr/lib/sysusers.d/ventrix.conf \
    /usr/share/doc/ventrix/copyright /usr/share/doc/ventrix/changelog.gz; do
    [ -f "$file" ] || fail "missing $file"
done
! grep -E "ventrix-install-engine|ventrix-move-release|polkit|^/usr/local|^/opt" "$work/files" || fail "installed a helper"
[ ! -e /usr/share/polkit-1/actions/com.halvane.Ventrix.policy ] || fail "a polkit action is installed"
desktop-file-validate /usr/share/applications/com.halvane.Ventrix.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/com.halvane.Ventrix.metainfo.xml || fail "metainfo"
grep -q "release version=\"$version\"" /usr/share/metainfo/com.halvane.Ventrix.metainfo.xml || fail "metainfo release"
grep -qx "Exec=/usr/bin/ventrix" /usr/share/applications/com.halvane.Ventrix.desktop || fail "desktop Exec"
grep -qx "ExecStart=/usr/bin/ventrix --headless" /lib/systemd/system/ventrix-headless.service || fail "unit ExecStart"
for page in ventrix fanwarden ventrix-simulator; do
    out=$(MANWIDTH=80 man --warnings -l /usr/share/man/man1/$page.1.gz 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man page $page: $out"
done
# The pages name the engine where this package puts it.
zgrep -q "$engine" /usr/share/man/man1/fanwarden.1.gz || fail "fanwarden(1) does not name $engine"
! zgrep -q /usr/local/libexec /usr/share/man/man1/ventrix.1.gz /usr/share/man/man1/fanwarden.1.gz ||
    fail "a man page names /usr/local"
[ "$(/usr/bin/ventrix --version)" = "ventrix $version" ] || fail "ventrix --version"

step "the service's user"
account=$(getent passwd ventrix) || fail "no user ventrix"
echo "$account"
[ "$(echo "$account" | cut -d: -f6)" = /var/lib/ventrix ] || fail "its home is not /var/lib/ventrix"
case $(echo "$account" | cut -d: -f7) in */nologin | */false) ;; *) fail "it can log in" ;; esac
getent group ventrix >/dev/null || fail "no group ventrix"
# Installed, not enabled: nothing wants the unit.
[ -z "$(find /etc/systemd -name 'ventrix*' 2>/dev/null)" ] || fail "the unit is enabled: $(find /etc/systemd -name 'ventrix*')"

# ventrix as USER in the environment ENV..., polled until a line of its standard output (or of
# FILE, when the fourth argument names one) matches PATTERN COUNT times; then SIGTERM, and its exit
# status must be 0. Arguments: user, pattern, count, file or "", then env assignments and command.
run_until() {
    user=$1 pattern=$2 count=$3 watched=$4
    shift 4
    # setpriv becomes the program, so the signal below reaches ventrix itself.
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- \
        env -i PATH=/usr/bin:/bin LANG=C.UTF-8 "$@" >"$work/out" 2>"$work/err" &
    pid=$!
    [ -n "$watched" ] || watched="$work/out"
    tries=0
    until [ "$(grep -c -- "$pattern" "$watched" 2>/dev/null)" -ge "$count" ] 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 600 ] || ! kill -0 $pid 2>/dev/null; then
            kill -KILL $pid 2>/dev/null || true
            cat "$work/out" "$work/err"
            fail "no \"$pattern\" from: $*"
        fi
        sleep 0.1
    done
    [ "$watched" = "$work/out" ] || cp "$watched" "$work/watched"
    kill -TERM $pid
    wait $pid || fail "$* did not quit cleanly (status $?): $(cat "$work/err")"
    cat "$work/out"
}

step "ventrix --headless --simulate --verbose as nobody"
run_until nobody "Left Side [0-9,]* RPM" 3 "" HOME="$home" /usr/bin/ventrix --headless --simulate --verbose
[ -f "$home/.local/state/Ventrix/simulator/intel-macbook-pro.smc" ] || fail "no working copy of the simulated Mac"
! grep -q "cannot start" "$work/err" || fail "the simulator or the crash guard was not found: $(cat "$work/err")"

# The headless service's setting, without systemd: its user, its environment, its state folder.
# Fan writes are permitted exactly when the application found the set-user-ID engine.
permitted() {
    install -d -o ventrix -g ventrix -m 0700 /var/lib/ventrix
    run_until ventrix "^ventrix_polls_total [1-9]" 1 /var/lib/ventrix/metrics.prom \
        HOME=/var/lib/ventrix XDG_CONFIG_HOME=/var/lib/ventrix XDG_STATE_HOME=/var/lib/ventrix \
        /usr/bin/ventrix --headless --metrics-file /var/lib/ventrix/metrics.prom >/dev/null
    sed -n 's/^ventrix_fan_writes_permitted //p' "$work/watched"
}
step "ventrix --headless as the service's user finds the engine"
[ "$(permitted)" = 1 ] || fail "the application did not find $engine"

step "an administrator's dpkg-statoverride on the engine"
dpkg-statoverride --update --add root root 0755 $engine
overridden=yes
[ "$(mode $engine)" = "755 root:root" ] || fail "override not applied: $(mode $engine)"
# The application uses what it finds and puts nothing of its own in place.
[ "$(permitted)" = 0 ] || fail "fan writes permitted without the set-user-ID engine"
[ "$(mode $engine)" = "755 root:root" ] || fail "the application changed the engine"
# dpkg applies the override to the package's own files when it unpacks them again.
dpkg -i "$deb" >/dev/null
[ "$(mode $engine)" = "755 root:root" ] || fail "a reinstall did not keep the override: $(mode $engine)"

# With no privileged engine the tarball's application asks to install one before its window opens;
# the package's opens its window at once.
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
    step "the window opens with no offer to install the engine"
    cat >"$home/window.sh" <<'EOF'
#!/bin/sh
WEBKIT_DISABLE_COMPOSITING_MODE=1 GTK_THEME=Adwaita NO_AT_BRIDGE=1 GDK_BACKEND=x11 GTK_USE_PORTAL=0 \
    /usr/bin/ventrix >"$HOME/window.out" 2>&1 &
pid=$!
tries=0
until xdotool search --onlyvisible --name '^Ventrix - Thermal' >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || ! kill -0 $pid 2>/dev/null; then
        kill -KILL $pid 2>/dev/null
        # An X server that another one beat to its display number is no finding of ours.
        grep -q "cannot open display" "$HOME/window.out" && exit 3
        echo "no window"
        exit 1
    fi
    sleep 0.1
done
kill -TERM $pid
wait $pid
EOF
    chmod 755 "$home/window.sh"
    for attempt in 1 2 3; do
        status=0
        setpriv --reuid=nobody --regid="$(id -g nobody)" --init-groups -- \
            env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" xvfb-run -a -n $((100 + $$ % 400 + attempt)) \
            -s "-screen 0 1280x900x24" dbus-run-session -- "$home/window.sh" || status=$?
        [ $status = 3 ] || break
        echo "(no X server for the window, attempt $attempt)"
    done
    [ $status = 0 ] || fail "the window did not open (status $status): $(cat "$home/window.out")"
    echo "window opened"
else
    echo "SKIP: no xvfb-run or xdotool here: the window was not checked"
fi

dpkg-statoverride --remove $engine
overridden=no
dpkg -i "$deb" >/dev/null
[ "$(mode $engine)" = "4755 root:root" ] || fail "engine is $(mode $engine) once the override is gone"

if [ -d /run/systemd/system ]; then
    step "systemd"
    unit=ventrix-headless.service
    [ "$(systemctl is-enabled $unit)" = disabled ] || fail "the unit is $(systemctl is-enabled $unit)"
    ! systemctl is-active --quiet $unit || fail "the unit runs after installation"
    systemctl start $unit
    systemctl is-active --quiet $unit || fail "the unit does not start"
    dpkg -r ventrix
    ! systemctl is-active --quiet $unit || fail "removing the package did not stop the unit"
else
    echo "SKIP: systemd is not the init here (no /run/systemd/system): the unit's state, start and stop on removal are not checked"
fi

step "purge"
dpkg --purge ventrix
! dpkg-query -W ventrix >/dev/null 2>&1 || fail "dpkg still knows ventrix: $(dpkg-query -W ventrix)"
! getent passwd ventrix >/dev/null || fail "the user ventrix is left"
! getent group ventrix >/dev/null || fail "the group ventrix is left"
[ ! -e /var/lib/ventrix ] || fail "/var/lib/ventrix is left"
while read -r file; do
    [ -d "$file" ] || [ ! -e "$file" ] || fail "$file is left"
done <"$work/files"
snapshot >"$work/after"
LC_ALL=C comm -23 "$work/before" "$work/after" >"$work/gone"
[ ! -s "$work/gone" ] || fail "the purge took what was there before: $(head "$work/gone")"
# New paths are those of packages installed meanwhile, or caches that triggers rebuilt without ours.
cat /var/lib/dpkg/info/*.list | LC_ALL=C sort -u >"$work/owned"
LC_ALL=C comm -13 "$work/before" "$work/after" | LC_ALL=C comm -23 - "$work/owned" >"$work/left"
while read -r path; do
    case $path in
    */icon-theme.cache | */mimeinfo.cache)
        ! grep -q -a -i -e halvane -e ventrix "$path" || fail "$path still names ventrix" ;;
    *) fail "left behind: $path" ;;
    esac
done <"$work/left"
echo "package OK"
