#!/usr/bin/env bash
# Sets up, builds and runs every test (CTest). Set VELMARIN_SANITIZE=1 for
# the AddressSanitizer/UBSan build. Arguments go to cmake (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=$(scripts/build.sh "$@" | tail -n 1)
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600
