#!/bin/sh
# The core's folders depend one way: each includes only itself and the folders before it in
# LAYERS. Prints every include that reaches up (or into an unknown folder) and fails on any.
set -eu
CORE="$1/main/core"
LAYERS="support engine settings services control desktop"

status=0
below=""
for layer in $LAYERS; do
    allowed="$below $layer"
    for file in "$CORE/$layer"/*; do
        for target in $(sed -n 's|^#include "\([a-z]*\)/[^"]*"$|\1|p' "$file" | sort -u); do
            case " $allowed " in
                *" $target "*) ;;
                *) echo "${file#"$1"/} includes $target/, which sits above $layer/"; status=1 ;;
            esac
        done
    done
    below="$allowed"
done
# Nothing but the folders (and the version header template) at the core's root.
for entry in "$CORE"/*; do
    name=$(basename "$entry")
    case " $LAYERS CMakeLists.txt VentrixVersion.h.in " in
        *" $name "*) ;;
        *) echo "main/core/$name belongs in one of the folders: $LAYERS"; status=1 ;;
    esac
done
exit $status
