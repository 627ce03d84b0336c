#!/usr/bin/env bash
# Runs a fuzzing campaign: scripts/fuzz.sh [target|all] [seconds]
#
# Builds the fuzz targets with clang, AddressSanitizer, UBSan and libFuzzer
# (in ${BUILD_DIR:-build-fuzz}, every library instrumented for coverage) and
# runs the target (default: every target in turn) for the given time
# (default 600 seconds each) on its seed folders. Each target works in
# <build>/fuzz/<target>/: corpus/ keeps the inputs found (and grows from one
# campaign to the next), artifacts/ the inputs that failed, scratch/ is the
# current folder of the run. An input that crashes, leaks, runs over 10
# seconds or takes over 2 GB fails the campaign; the script then exits
# non-zero. Extra libFuzzer options may follow in FUZZ_OPTIONS.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
seconds=${2:-600}
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz: seconds must be a whole number, not $seconds" >&2; exit 2 ;;
esac

scripts/setup.sh
export CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++}
build_dir=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$build_dir" -DVELMARIN_BUILD_FUZZ=ON -DVELMARIN_SANITIZE=ON \
  -DVELMARIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target fuzz_targets -j "$(nproc)"
build_dir=$(cd "$build_dir" && pwd)

manifest="$build_dir/fuzz-targets.txt"
mapfile -t lines < "$manifest"
if [ ${#lines[@]} -eq 0 ]; then
  echo "fuzz: no fuzz target is defined" >&2
  exit 1
fi
known=()
for line in "${lines[@]}"; do known+=("${line%%$'\t'*}"); done
if [ "$which" != all ] && ! printf '%s\n' "${known[@]}" | grep -qx -- "$which"; then
  echo "fuzz: no target $which (targets: ${known[*]})" >&2
  exit 2
fi

# Leaks count as failures; undefined behaviour stops the run with a stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
summary=()
for line in "${lines[@]}"; do
  IFS=$'\t' read -r name dict seeds <<< "$line"
  [ "$which" = all ] || [ "$which" = "$name" ] || continue
  work="$build_dir/fuzz/$name"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/scratch/windir"
  IFS=';' read -r -a seed_dirs <<< "$seeds"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048
           -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [ "$dict" = "-" ] || options+=(-dict="$dict")
  # shellcheck disable=SC2206
  [ -z "${FUZZ_OPTIONS:-}" ] || options+=(${FUZZ_OPTIONS})
  echo "fuzz: $name for $seconds s on ${seed_dirs[*]}"
  log="$work/last-run.log"
  status=0
  # A private class registry and profile folder: the run never touches the
  # user's settings or loads servers registered from another build.
  (cd "$work/scratch" &&
   PLATWIN_REGISTRY="$work/scratch/registry.txt" PLATWIN_WINDIR="$work/scratch/windir" \
   "$build_dir/bin/$name" "${options[@]}" "$work/corpus" "${seed_dirs[@]}") > "$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$( (grep -oE 'cov: [0-9]+' "$log" || true) | tail -n 1 | cut -d' ' -f2)
  result="$name: ${runs:-?} executions, ${cov:-?} coverage edges, $(find "$work/corpus" -type f | wc -l) inputs in the corpus"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $name FAILED (exit $status); input kept in $work/artifacts/, log in $log" >&2
    failed+=("$name")
    result="$result, FAILED"
  fi
  summary+=("$result")
done

printf 'fuzz: %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}" >&2
  exit 1
fi
