#!/usr/bin/env bash
# Sets up, builds, and registers the system's servers in the class registry
# ($PLATWIN_REGISTRY, else ~/.config/platwin/registry.txt): the data
# warehouse and one language module. Every language module registers the same
# class, so the one registered last answers; VELMARIN_LANGUAGE picks it
# (EN for English, CH for Chinese (simplified); default EN).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=$(scripts/build.sh | tail -n 1)
regsvr="$build_dir/bin/platregsvr"
language=${VELMARIN_LANGUAGE:-EN}

case "$language" in
  CH) module=TqchCH ;;
  EN) module=TqenUS ;;
  *) echo "run: VELMARIN_LANGUAGE must be EN or CH, not $language" >&2; exit 1 ;;
esac

servers=(Storvik "$module")
for name in "${servers[@]}"; do
  lib="$build_dir/bin/lib$name.so"
  if [ ! -f "$lib" ]; then
    echo "run: $lib was not built" >&2
    exit 1
  fi
  "$regsvr" /s "$lib"
  echo "registered $name ($lib)"
done
echo "class registry: ${PLATWIN_REGISTRY:-${XDG_CONFIG_HOME:-$HOME/.config}/platwin/registry.txt}"
