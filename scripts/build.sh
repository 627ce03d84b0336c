#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build}. Extra arguments go to cmake.
# VELMARIN_SANITIZE=1 builds with AddressSanitizer and UBSan (in build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."
args=()
build_dir=${BUILD_DIR:-build}
if [ "${VELMARIN_SANITIZE:-0}" = 1 ]; then
  build_dir=${BUILD_DIR:-build-asan}
  args+=(-DVELMARIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build_dir" "${args[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
echo "$build_dir"
