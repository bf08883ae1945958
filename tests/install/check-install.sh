#!/bin/sh
# An install into a temporary prefix and the release tarball, checked as a user gets them.
# Arguments: build folder, cmake, cpack, project version.
set -eu
build=$1 cmake=$2 cpack=$3 version=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for file in bin/ventrix bin/fanwarden bin/ventrix-simulator \
    share/ventrix/index.html share/ventrix/dashboard.js share/polkit-1/actions/com.halvane.Ventrix.policy \
    share/applications/com.halvane.Ventrix.desktop \
    share/metainfo/com.halvane.Ventrix.metainfo.xml \
    share/icons/hicolor/scalable/apps/com.halvane.Ventrix.svg \
    share/ventrix/simulator/intel-macbook-pro.smc \
    share/man/man1/ventrix.1 share/man/man1/fanwarden.1 \
    lib/systemd/system/ventrix-headless.service lib/sysusers.d/ventrix.conf; do
    [ -f "$prefix/$file" ] || fail "missing $file"
done
[ -x "$prefix/bin/ventrix" ] && [ -x "$prefix/bin/fanwarden" ] || fail "programs not executable"
# The crash guard, where the application looks for it from its own folder; no root's, no set-user-ID.
guard="$prefix/libexec/ventrix/ventrix-guard"
[ -x "$guard" ] && [ ! -u "$guard" ] || fail "missing or privileged crash guard"
# Started by hand, without the application's socket on descriptor 3, it does nothing.
status=0
"$guard" "$prefix/bin/ventrix" 1 3</dev/null 2>/dev/null || status=$?
[ $status = 2 ] || fail "the crash guard acted without its socket (status $status)"

# One fixed helper per privileged job, each named by the polkit action that carries its message.
policy="$prefix/share/polkit-1/actions/com.halvane.Ventrix.policy"
for helper in ventrix-install-engine ventrix-move-release; do
    [ -x "$prefix/libexec/ventrix/$helper" ] || fail "missing helper $helper"
    # The path is the configured prefix's, fixed when the build is configured.
    grep -q "exec.path\">/[^<]*/libexec/ventrix/$helper<" "$policy" || fail "policy does not name $helper"
done
[ "$(grep -c 'exec.path' "$policy")" = 2 ] || fail "policy names programs other than the helpers"
xmllint --noout "$policy" 2>/dev/null || ! command -v xmllint >/dev/null || fail "policy is not well-formed"

# The install helper takes no path from its caller: given one, even its own engine's, it refuses before
# looking at anything. (Not run here without one: as root, from a private prefix, it would install for real.)
status=0
"$prefix/libexec/ventrix/ventrix-install-engine" "$prefix/bin/fanwarden" 2>"$work/install-engine.err" || status=$?
[ $status = 2 ] || fail "the install helper took an argument (status $status)"
grep -q '^usage: ventrix-install-engine' "$work/install-engine.err" || fail "the install helper gave no usage line"

# An install prefix (as ~/.local) is no release: it carries no mark, and the move helper refuses it
# and leaves every file there, the other programs' files included.
[ ! -e "$prefix/share/ventrix/release-files" ] || fail "an install carries the release mark"
mkdir -p "$prefix/share/keyrings"
echo secret >"$prefix/share/keyrings/login.keyring"
before=$(cd "$prefix" && find . | sort)
status=0
"$prefix/libexec/ventrix/ventrix-move-release" "$prefix" 2>/dev/null || status=$?
[ $status = 2 ] || fail "the move helper did not refuse an install prefix (status $status)"
[ "$(cd "$prefix" && find . | sort)" = "$before" ] || fail "the refused move changed the prefix"

# Each PNG is as large as its folder says (width and height are bytes 16-23 of the file).
for size in 16 24 32 48 64 128 256 512; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/com.halvane.Ventrix.png"
    [ -f "$png" ] || fail "missing $size px icon"
    dimensions=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')
    [ "$dimensions" = "${size}x${size}" ] || fail "$size px icon is $dimensions"
done

desktop-file-validate "$prefix/share/applications/com.halvane.Ventrix.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix/share/metainfo/com.halvane.Ventrix.metainfo.xml" >/dev/null ||
    fail "metainfo"
grep -q "release version=\"$version\"" "$prefix/share/metainfo/com.halvane.Ventrix.metainfo.xml" ||
    fail "metainfo release is not $version"
for page in ventrix fanwarden; do
    out=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man page $page: $out"
done
[ "$("$prefix/bin/ventrix" --version)" = "ventrix $version" ] || fail "installed --version"
# The manual page has it all: every option the usage text names, and the sections a user looks for.
page="$prefix/share/man/man1/ventrix.1"
for option in $("$prefix/bin/ventrix" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$page" || fail "man page lacks $option"
done
for section in "THE WINDOW" "EXIT STATUS" "ENVIRONMENT" "FILES"; do
    grep -q "^\.SH \"*$section" "$page" || fail "man page lacks $section"
done

# The release: one folder, Ventrix/, that runs from wherever it is unpacked.
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
unpacked="$work/unpacked \$HOME 'here'"
mkdir "$unpacked"
tar xzf "$work"/package/Ventrix-"$version"-*.tar.gz -C "$unpacked"
[ "$(ls "$unpacked")" = Ventrix ] || fail "tarball holds $(ls "$unpacked")"
ventrix="$unpacked/Ventrix/bin/ventrix"

# The release is marked with the list of its own files: exactly what the tarball holds.
mark="$unpacked/Ventrix/share/ventrix/release-files"
[ -f "$mark" ] || fail "the release carries no mark"
listed=$(sort "$mark")
packed=$(cd "$unpacked/Ventrix" && find . ! -type d ! -path ./share/ventrix/release-files | sed 's|^\./||' | sort)
[ "$listed" = "$packed" ] || fail "the mark does not list the release's files"
grep -qx libexec/ventrix/ventrix-guard "$mark" || fail "the release carries no crash guard"
[ "$("$ventrix" --version)" = "ventrix $version" ] || fail "release --version"

# One poll on a simulated Mac proves the engine and the machine files are found beside it.
env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
    "$ventrix" --headless --simulate --verbose >"$work/out" 2>"$work/err" &
pid=$!
tries=0
until grep -q "Left Side 2,160 RPM Auto" "$work/out"; do
    tries=$((tries + 1))
    [ $tries -le 200 ] || { kill -KILL $pid; fail "no poll from the release: $(cat "$work/err")"; }
    sleep 0.1
done
kill -TERM $pid
wait $pid || fail "release did not quit cleanly"

# The helpers chained as pkexec runs them (a clean environment, PKEXEC_UID the asking user), on a
# fresh copy of the release that an ordinary user unpacked: as root, with mounts of its own, empty
# folders over /opt and /usr/local, so that nothing of the machine's is touched. The move makes only
# the asking user's own release root's; the release's install helper then installs the release's
# engine, as released, and refuses any other file in its place.
engine_dir=$(sed -n 's/^VENTRIX_INSTALLED_ENGINE_DIR:PATH=//p' "$build/CMakeCache.txt")
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null || [ ! -d /opt ] || [ ! -d /usr/local ]; then
    echo "helper chain not checked: it needs root and mounts of its own"
elif [ "${engine_dir#/usr/local/}" = "$engine_dir" ]; then
    echo "helper chain not checked: the engine is installed to $engine_dir, outside /usr/local"
else
    mkdir "$work/chain"
    tar xzf "$work"/package/Ventrix-"$version"-*.tar.gz -C "$work/chain"
    chown -R 65534:65534 "$work/chain/Ventrix"
    unshare -m sh -eu -c '
        release=$1 installed=$2/fanwarden errors=$3
        mount --make-rprivate /
        mount -t tmpfs -o mode=0755 tmpfs /opt
        mount -t tmpfs -o mode=0755 tmpfs /usr/local
        status=0
        env -i PKEXEC_UID=65533 "$release/libexec/ventrix/ventrix-move-release" "$release" 2>"$errors" || status=$?
        [ $status = 2 ] && [ ! -e /opt/Ventrix ] || { echo "moved the release for another user" >&2; exit 1; }
        env -i PKEXEC_UID=65534 "$release/libexec/ventrix/ventrix-move-release" "$release"
        [ "$(stat -c %u /opt/Ventrix/bin/fanwarden)" = 0 ] || { echo "the moved engine is not root'"'"'s" >&2; exit 1; }
        env -i /opt/Ventrix/libexec/ventrix/ventrix-install-engine
        [ -u "$installed" ] && [ "$(stat -c %u "$installed")" = 0 ] && cmp -s "$installed" /opt/Ventrix/bin/fanwarden ||
            { echo "the released engine was not installed as released" >&2; exit 1; }
        printf "#!/bin/sh\n" >/opt/Ventrix/bin/fanwarden
        status=0
        env -i /opt/Ventrix/libexec/ventrix/ventrix-install-engine 2>"$errors" || status=$?
        [ $status = 1 ] &&
            grep -q "^/opt/Ventrix/bin/fanwarden is not the engine built with this helper (SHA-256 " "$errors" &&
            ! cmp -s "$installed" /opt/Ventrix/bin/fanwarden || { echo "installed another engine" >&2; exit 1; }
    ' sh "$work/chain/Ventrix" "$engine_dir" "$work/chain.err" || fail "the helper chain on the release"
fi
echo "install and release OK"
