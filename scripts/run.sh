#!/usr/bin/env bash
# Sets up, builds, and registers every server library in the class registry
# ($PLATWIN_REGISTRY or ~/.config/platwin/registry.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=$(scripts/build.sh | tail -n 1)
regsvr="$build_dir/bin/platregsvr"
shopt -s nullglob
for lib in "$build_dir"/bin/lib*.so; do
  case "$(basename "$lib")" in
    libplatwin.so|libtest*) continue ;;
  esac
  if nm -D --defined-only "$lib" 2>/dev/null | grep -q ' DllRegisterServer$'; then
    "$regsvr" /s "$lib" && echo "registered $(basename "$lib")"
  fi
done
