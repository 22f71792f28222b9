# Sourced by the Windows tests, which need the cross build and Wine: Wine without a display, its prefix inside the
# build tree, no debug chatter, no offer to install Mono or Gecko.
#   . wine_env.sh <prefix folder>
if ! command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "skipped: the MinGW-w64 i686 toolchain is not installed (deps/windows.txt)"
  exit 77
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "skipped: wine is not installed (deps/windows.txt)"
  exit 77
fi
WINEPREFIX=$1
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
