#!/bin/sh
# Cross builds KOVLib.dll and the Windows client twice with the MinGW-w64
# toolchain file:
#   <shipped>  as shipped: drives are \\.\PhysicalDrive<n>
#   <images>   the test build: drive n is <image folder>/drive<n>.img, named
#              as Wine sees it (Z: is the Unix root)
# Skips (exit 77) only when the toolchain is not installed.
#   cross_build.sh <source dir> <shipped tree> <images tree> <image folder>
set -eu
src=$1 shipped=$2 images=$3 folder=$4
if ! command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "skipped: the MinGW-w64 i686 toolchain is not installed (deps/windows.txt)"
  exit 77
fi
# The build's own job count (JOBS from the Makefile, or CMake's
# CMAKE_BUILD_PARALLEL_LEVEL); two without either, as a test that runs
# beside others.
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-2}}
format="Z:$(printf '%s' "$folder" | sed -e 's/%/%%/g' -e 's|/|\\|g')\\drive%d.img"

build() {
  tree=$1
  shift
  cmake -S "$src" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKOV_BUILD_TESTS=OFF -DKOV_BUILD_TOOLS=OFF "$@" >"$tree.configure.log" 2>&1 ||
    { cat "$tree.configure.log"; exit 1; }
  # Only what the tests run (other folders of the project need not build for
  # Windows), one target at a time: parallel makes of several targets race
  # on the ones they share.
  for target in kov kov_client kov_path_check; do
    cmake --build "$tree" -j"$jobs" --target $target
  done
}

mkdir -p "$shipped" "$images" "$folder"
build "$shipped" "-DKOV_WIN32_DEVICE_PATH_FORMAT=\\\\.\\PhysicalDrive%d"
build "$images" "-DKOV_WIN32_DEVICE_PATH_FORMAT=$format"
printf 'built %s and %s (drives at %s)\n' "$shipped/KOVLib.dll" "$images/KOVLib.dll" "$format"
