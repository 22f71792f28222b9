#!/bin/sh
# Runs the Win32 backend's unit checks of both builds under Wine.
#   path_check.sh <prefix folder> <kov_path_check.exe>...
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
shift
status=0
for exe in "$@"; do
  [ -f "$exe" ] || { echo "FAILED no such file $exe"; status=1; continue; }
  echo "== $exe"
  wine "$exe" </dev/null || status=1
done
wineserver -w
exit $status
