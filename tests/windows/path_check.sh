#!/bin/sh
# Runs the Win32 backend's unit checks of both builds under Wine, and the
# client's export, stack and null-handle checks on the shipped DLL (no card
# is looked for, so no drive is opened).
#   path_check.sh <prefix folder> <shipped tree> <images tree>
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
shipped=$2 images=$3
status=0
for exe in "$shipped/kov_path_check.exe" "$images/kov_path_check.exe"; do
  [ -f "$exe" ] || { echo "FAILED no such file $exe"; status=1; continue; }
  echo "== $exe"
  wine "$exe" </dev/null || status=1
done
echo "== $shipped/kov_client.exe --exports"
wine "$shipped/kov_client.exe" --exports </dev/null || status=1
wineserver -w
exit $status
