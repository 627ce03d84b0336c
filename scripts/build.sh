#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build} and prints that folder last.
# Extra arguments go to cmake.
# VELMARIN_SANITIZE=1 builds with AddressSanitizer and UBSan (in build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."
args=()
build_dir=${BUILD_DIR:-build}
if [ "${VELMARIN_SANITIZE:-0}" = 1 ]; then
  build_dir=${BUILD_DIR:-build-asan}
  args+=(-DVELMARIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
# A compiler cache, where one is installed, lets several build folders of
# one checkout share their compiled objects.
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The build's own output goes to standard error, so that callers that take
# the folder from the last line of standard output still show the progress.
cmake -S . -B "$build_dir" "${args[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >&2
echo "$build_dir"
