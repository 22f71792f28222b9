#!/bin/sh
# Creates the Wine prefix the Windows tests share, once, before any of them
# runs a program (prefix creation must not race).
#   wine_prefix.sh <prefix folder>
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
mkdir -p "$WINEPREFIX"
wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log"; exit 1; }
wineserver -w
echo "wine prefix ready: $WINEPREFIX ($(wine --version))"
