#!/usr/bin/env bash
# Runs a fuzzing campaign: scripts/fuzz.sh [target|all] [seconds] [workers]
#
# Builds the fuzz targets with clang, AddressSanitizer, UBSan and libFuzzer
# (in ${BUILD_DIR:-build-fuzz}, every library instrumented for coverage) and
# runs the target (default: every target in turn; a target may be named in
# full, warehouse_csv_fuzz, or short, csv) for the given time (default 600
# seconds each) on its seed folders. With workers > 1 the target runs in
# libFuzzer's fork mode on that many processes at once, sharing one corpus.
# FUZZ_RUNS=<n> ends a target's run after n executions (a campaign of ten
# million: FUZZ_RUNS=10000000 scripts/fuzz.sh file 86400 8).
#
# Each target works in <build>/fuzz/<target>/: corpus/ keeps the inputs
# found (and grows from one campaign to the next), artifacts/ the inputs
# that failed, scratch/ is the current folder of the run, last-run.log the
# run's output. An input that crashes, leaks, runs over 10 seconds or takes
# over 2 GB fails the campaign; the script then exits non-zero. Every run
# appends its figures to <build>/fuzz/campaigns.txt. Extra libFuzzer options
# may follow in FUZZ_OPTIONS. Several runs may start at once (each on its
# own target): the build is done by one at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
seconds=${2:-600}
workers=${3:-1}
runs=${FUZZ_RUNS:-}
for number in "seconds=$seconds" "workers=$workers" "FUZZ_RUNS=${runs:-1}"; do
  case "${number#*=}" in
    ''|*[!0-9]*|0) echo "fuzz: ${number%%=*} must be a whole number above 0, not ${number#*=}" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
export CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++}
build_dir=${BUILD_DIR:-build-fuzz}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
# One configure and build at a time: the manifest is written afresh by each.
exec 9>"$build_dir/.fuzz-build.lock"
flock 9
# A compiler cache, where one is installed, serves here as in scripts/build.sh.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -DVELMARIN_BUILD_FUZZ=ON -DVELMARIN_SANITIZE=ON \
  -DVELMARIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build_dir" --target fuzz_targets -j "$(nproc)"
flock -u 9

manifest="$build_dir/fuzz-targets.txt"
mapfile -t lines < "$manifest"
if [ ${#lines[@]} -eq 0 ]; then
  echo "fuzz: no fuzz target is defined" >&2
  exit 1
fi
known=()
for line in "${lines[@]}"; do known+=("${line%%$'\t'*}"); done
if [ "$which" != all ] && ! printf '%s\n' "${known[@]}" | grep -qx -- "$which"; then
  which=warehouse_${which}_fuzz
fi
if [ "$which" != all ] && ! printf '%s\n' "${known[@]}" | grep -qx -- "$which"; then
  echo "fuzz: no target ${1} (targets: ${known[*]})" >&2
  exit 2
fi

# Leaks count as failures; undefined behaviour stops the run with a stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs the current target ($name, in $work) with the given options, from its
# scratch folder, with a private class registry and profile folder: the run
# never touches the user's settings or loads servers registered from
# another build.
run_target() {
  (cd "$work/scratch" &&
   PLATWIN_REGISTRY="$work/scratch/registry.txt" PLATWIN_WINDIR="$work/scratch/windir" \
   "$build_dir/bin/$name" "$@")
}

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
  [ "$workers" -eq 1 ] || options+=(-fork="$workers")
  [ -z "$runs" ] || options+=(-runs="$runs")
  # shellcheck disable=SC2206
  [ -z "${FUZZ_OPTIONS:-}" ] || options+=(${FUZZ_OPTIONS})
  echo "fuzz: $name for $seconds s${runs:+ or $runs executions} on $workers worker(s), seeds ${seed_dirs[*]}"
  log="$work/last-run.log"
  status=0
  started_at=$(date +%s)
  run_target "${options[@]}" "$work/corpus" "${seed_dirs[@]}" > "$log" 2>&1 || status=$?
  elapsed=$(($(date +%s) - started_at))
  # One process prints its final statistics; fork mode a line per job
  # ("#<executions>: cov: <edges> ... oom/timeout/crash: a/b/c ...").
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$executed" ] || executed=$( (grep -oE '^#[0-9]+: cov' "$log" || true) | tail -n 1 | tr -dc 0-9)
  cov=$( (grep -oE 'cov: [0-9]+' "$log" || true) | tail -n 1 | cut -d' ' -f2)
  if [ "$workers" -gt 1 ] && [ "$status" -eq 0 ]; then
    # Fork mode counts its coverage otherwise: one pass over the corpus
    # gives the edges as a single process counts them.
    cov=$( (run_target -runs=0 -rss_limit_mb=2048 -malloc_limit_mb=2048 "$work/corpus" 2>&1 || true) |
          grep -oE 'cov: [0-9]+' | tail -n 1 | cut -d' ' -f2)
  fi
  peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
  faults=$( (grep -oE 'oom/timeout/crash: [0-9/]+' "$log" || true) | tail -n 1 | cut -d' ' -f2)
  result="$name: ${executed:-?} executions in $elapsed s"
  [ -z "$executed" ] || [ "$elapsed" -eq 0 ] || result="$result ($((executed / elapsed)) a second)"
  result="$result on $workers worker(s), ${cov:-?} coverage edges, $(find "$work/corpus" -type f | wc -l) inputs in the corpus"
  [ -z "$peak" ] || result="$result, peak memory $peak MB"
  [ -z "$faults" ] || result="$result, oom/timeout/crash $faults"
  # Fork mode carries on past inputs that hang or take too much memory, and
  # counts them: any of them fails the campaign as well.
  if [ "$status" -eq 0 ] && [ -n "$faults" ] && [ "$faults" != 0/0/0 ]; then status=1; fi
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $name FAILED (exit $status); input kept in $work/artifacts/, log in $log" >&2
    failed+=("$name")
    result="$result, FAILED"
  fi
  summary+=("$result")
  echo "$(date -u '+%Y-%m-%d %H:%M') $(git rev-parse --short HEAD 2>/dev/null || echo '?') $result" >> "$build_dir/fuzz/campaigns.txt"
done

printf 'fuzz: %s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]}" >&2
  exit 1
fi
