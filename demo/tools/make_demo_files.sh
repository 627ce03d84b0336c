#!/usr/bin/env bash
# Makes the demo client's files demo/Octane20pls.mod and demo/VBdemo.dat from
# the gasoline NIR set of R's pls package (tests/data/core/gasoline.csv, as
# exported by tests/core/selection/fixtures/make_selection.py --data):
# builds, registers Storvik, Calvex and the English language module into a
# class registry of its own (the user's registry is not touched) and runs
# MakeDemoFiles. The files are replaced.
#
#   demo/tools/make_demo_files.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${1:-$(scripts/build.sh | tail -n 1)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLATWIN_REGISTRY="$work/registry.txt"
export PLATWIN_WINDIR="$work/windir"
mkdir -p "$PLATWIN_WINDIR"
for name in Storvik Calvex TqenUS; do
  "$build_dir/bin/platregsvr" /s "$build_dir/bin/lib$name.so"
done
# Neither file is written over: the model save and the data save refuse to.
rm -f "$work/Octane20pls.mod" "$work/VBdemo.dat"
"$build_dir/bin/MakeDemoFiles" tests/data/core/gasoline.csv "$work"
cp "$work/Octane20pls.mod" "$work/VBdemo.dat" demo/
echo "wrote demo/Octane20pls.mod and demo/VBdemo.dat"
