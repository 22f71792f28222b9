#!/usr/bin/env bash
# Runs every fuzz target for a while and reports executions and findings.
#   run_fuzz.sh <build folder> <seconds per target>
#       configures (if needed) and builds a Clang build with libFuzzer,
#       AddressSanitizer and UndefinedBehaviorSanitizer in that folder;
#   run_fuzz.sh --built <build folder> <seconds>
#       uses a build that already has the fuzzers.
# The corpus of each target grows in <build>/fuzz-corpus/<target>; a crash
# leaves its input in <build>/fuzz-artifacts/ and makes the script fail.
# Every input must finish within the limits of the large continuous fuzzing
# services: 25 seconds and 2.5 GB (resident, and any one allocation); an
# input that needs more is a finding like a crash.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"

configure=1
if [ "${1:-}" = "--built" ]; then configure=0; shift; fi
build="${1:?build folder}"
seconds="${2:-60}"
# Compile jobs for the Clang build: the build's own count (JOBS, which the
# Makefile passes on, or CMake's CMAKE_BUILD_PARALLEL_LEVEL). Without
# either, this runs as one test of a suite that runs others beside it on a
# machine it may share, so it takes two, not every core.
jobs="${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-2}}"
timeout_seconds=25
memory_mb=2560

if [ $configure -eq 1 ]; then
  flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DKOV_FUZZ_SHORT_TEST=OFF >/dev/null
  else
    cmake "$build" >/dev/null  # picks up new targets
  fi
fi
# The targets this build has (kovcard's only where the tool is built).
mapfile -t targets < "$build/fuzz/targets.txt"
if [ $configure -eq 1 ]; then
  cmake --build "$build" -j"$jobs" --target kov_fuzz_seedgen \
    $(for t in "${targets[@]}"; do echo "kov_fuzz_$t"; done) >/dev/null
fi

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
"$build/fuzz/kov_fuzz_seedgen" "$corpus" >/dev/null

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
summary=""
for t in "${targets[@]}"; do
  largest=$(find "$corpus/$t" "$here/regressions/$t" -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1 || true)
  max_len=$(( ${largest:-0} * 2 ))
  [ "$max_len" -ge 65536 ] || max_len=65536
  dirs=("$corpus/$t")
  [ -n "$(ls -A "$here/regressions/$t" 2>/dev/null)" ] && dirs+=("$here/regressions/$t")
  log="$artifacts/$t.log"
  set +e
  "$build/fuzz/kov_fuzz_$t" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout_seconds" \
    -rss_limit_mb="$memory_mb" -malloc_limit_mb="$memory_mb" -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
    "${dirs[@]}" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if [ $rc -ne 0 ]; then
    status=1
    summary+="$t: FAILED after $execs executions (see $log)"$'\n'
    tail -60 "$log" >&2
  else
    summary+="$t: $execs executions in ${seconds}s, max_len $max_len, no crash"$'\n'
  fi
done
printf '%s' "$summary"
exit $status
