#!/usr/bin/env bash
# The demo: makes a card image with the camera simulator and runs kovcard
# on it from detection to an MP4 file. Usage: scripts/kovcard-demo.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
kovcard="$build/tools/kovcard/kovcard"
demo="$build/demo"
card="$demo/demo.img"
[ -x "$kovcard" ] || { echo "kovcard is not built ($kovcard)" >&2; exit 1; }
mkdir -p "$demo"

step() { printf '\n== %s\n' "$*"; }

step "kovcard mkcard $card"
"$kovcard" mkcard "$card" --force

step "KOV_DRIVE_1=$card kovcard detect"
KOV_DRIVE_1="$card" "$kovcard" detect

step "kovcard info $card"
"$kovcard" info "$card"

step "kovcard ls $card"
"$kovcard" ls "$card"

name=$("$kovcard" ls "$card" --type E --json | sed -n 's/.*"name": "\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$name" ] || { echo "the demo card lists no E file" >&2; exit 1; }

step "kovcard play $card $name --count 12"
"$kovcard" play "$card" "$name" --count 12

step "kovcard export $card $name -o $demo/export --force"
"$kovcard" export "$card" "$name" -o "$demo/export" --force

mp4="$demo/export/${name}.mp4"
step "result"
if [ -f "$mp4" ]; then
  duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$mp4" 2>/dev/null || echo "?")
  echo "MP4: $(cd "$(dirname "$mp4")" && pwd)/$(basename "$mp4")"
  echo "duration: ${duration} s"
else
  echo "no MP4 was made" >&2
  exit 1
fi
