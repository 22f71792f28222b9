#!/bin/sh
# The viewer road on each scenario card: the Linux twin on libkov.so and the
# Windows client on the test build of KOVLib.dll under Wine, each on a fresh
# copy of the same images, must write byte-identical transcripts.
#   viewer_road.sh <prefix> <image folder> <card tool> <linux client> <windows tree>
set -eu
. "$(dirname "$0")/wine_env.sh" "$1"
folder=$2 cards=$3 linux_client=$4 wintree=$5
work=$(dirname "$folder")
mkdir -p "$work"
cd "$work"
status=0
for scenario in basic wrapped; do
  "$cards" "$scenario" "$folder"
  "$linux_client" "$work/$scenario.linux.txt" "$folder" >"$work/$scenario.linux.log" 2>&1 ||
    { echo "FAILED Linux client on $scenario:"; cat "$work/$scenario.linux.log"; status=1; }
  "$cards" "$scenario" "$folder"
  if ! wine "$wintree/kov_client.exe" "$scenario.windows.txt" </dev/null >"$work/$scenario.windows.log" 2>&1; then
    echo "FAILED Windows client on $scenario:"
    cat "$work/$scenario.windows.log"
    status=1
  fi
  if cmp -s "$work/$scenario.linux.txt" "$work/$scenario.windows.txt"; then
    echo "ok $scenario: $(wc -l <"$work/$scenario.linux.txt") transcript lines identical"
    grep -h -e '^exports' -e '^stack' "$work/$scenario.windows.log" || true
  else
    echo "FAILED $scenario: the transcripts differ"
    diff "$work/$scenario.linux.txt" "$work/$scenario.windows.txt" | head -40 || true
    status=1
  fi
done
wineserver -w
exit $status
