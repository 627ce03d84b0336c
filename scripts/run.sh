#!/usr/bin/env bash
# Sets up, builds, and registers the system's servers in the class registry
# ($PLATWIN_REGISTRY, else ~/.config/platwin/registry.txt): the data
# warehouse, the algorithm suite and one language module. Every language
# module registers the same class, so the one registered last answers;
# VELMARIN_LANGUAGE picks it (EN for English, CH for Chinese (simplified);
# default EN). Then, when a display is present, it starts the demo
# prediction client on the shipped model and data files (demo/
# Octane20pls.mod, demo/VBdemo.dat); otherwise it says how to start it.
# VELMARIN_NO_DEMO=1 stops after the registration.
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

servers=(Storvik Calvex "$module")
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

quillet="$PWD/$build_dir/bin/Quillet"
if [ "${VELMARIN_NO_DEMO:-0}" = 1 ]; then
  exit 0
fi
if [ ! -x "$quillet" ]; then
  echo "the demo client was not built (Qt 6 Widgets missing: scripts/setup.sh installs qt6-base-dev)"
  exit 0
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "starting the demo client on demo/Octane20pls.mod and demo/VBdemo.dat"
  cd demo
  exec "$quillet"
fi
echo "no display: start the demo client on the shipped files with"
echo "  cd $PWD/demo && $quillet"
echo "on a desktop, or with a virtual display: cd $PWD/demo && xvfb-run $quillet"
