#!/usr/bin/env bash
# Installs the Debian packages listed in deps/*.txt that are missing (without
# arguments every list but deps/bench.txt, which only `make bench` needs).
# As root it installs them; otherwise it prints the apt-get line and fails.
# Names ending in :i386 bring in the i386 architecture first.
set -euo pipefail
cd "$(dirname "$0")/.."

lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  for list in deps/*.txt; do
    [ "$list" = deps/bench.txt ] || lists+=("$list")
  done
fi

missing=()
for list in "${lists[@]}"; do
  while read -r pkg _; do
    [ -n "$pkg" ] || continue
    case "$pkg" in \#*) continue ;; esac
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$pkg")
  done < "$list"
done

[ ${#missing[@]} -eq 0 ] && exit 0

need_i386=0
for pkg in "${missing[@]}"; do
  case "$pkg" in *:i386) need_i386=1 ;; esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  [ $need_i386 -eq 1 ] && echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
