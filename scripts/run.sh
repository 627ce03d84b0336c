#!/usr/bin/env bash
# The main job: installs what is missing (scripts/setup.sh), builds only
# what the demo needs (the platform layer, the data warehouse Storvik, the
# algorithm suite Calvex, both language modules, the registration tool
# platregsvr and the demo client Quillet), registers the servers in the
# class registry ($PLATWIN_REGISTRY, else ~/.config/platwin/registry.txt)
# and starts the demo prediction client on the shipped model and data files
# (demo/Octane20pls.mod, demo/VBdemo.dat). Without a display it prints a
# command that starts the client under a virtual display instead.
#
# Every language module registers the same class, so the one registered
# last answers: VELMARIN_LANGUAGE picks it (EN English, the default; CH
# Chinese, simplified). VELMARIN_NO_DEMO=1 stops after the registration.
# The build goes to ${BUILD_DIR:-build} (the folder scripts/build.sh and
# scripts/test.sh use, so nothing is compiled twice); its output to
# <build folder>/run.log, the terminal gets one line per step. Run again
# with nothing changed, it starts in a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
language=${VELMARIN_LANGUAGE:-EN}
started=$SECONDS

case "$language" in
  CH) module=TqchCH ;;
  EN) module=TqenUS ;;
  *) echo "run: VELMARIN_LANGUAGE must be EN or CH, not $language" >&2; exit 1 ;;
esac

mkdir -p "$build_dir"
log="$build_dir/run.log"
: >"$log"
step() { echo "run: $1 ($((SECONDS - started)) s)"; }
fail() {
  echo "run: $1 failed; the end of $log:" >&2
  tail -n 25 "$log" >&2
  exit 1
}

step "packages (scripts/setup.sh)"
scripts/setup.sh >>"$log" 2>&1 || fail "scripts/setup.sh"

# Configured once (a folder made by an older tree may not know main_job
# yet); after that the build itself reconfigures when a list file changed.
if [ ! -f "$build_dir/CMakeCache.txt" ] || ! grep -q '^main_job:' "$build_dir/Makefile" 2>/dev/null; then
  step "configure $build_dir"
  args=()
  if command -v ccache >/dev/null 2>&1; then
    args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build_dir" "${args[@]}" >>"$log" 2>&1 || fail "cmake"
fi

# One target, main_job, stands for them all (one pass of make).
step "build the platform, Storvik, Calvex, the language modules, platregsvr, Quillet (log: $log)"
cmake --build "$build_dir" -j "$(nproc)" --target main_job >>"$log" 2>&1 || fail "the build"

regsvr="$build_dir/bin/platregsvr"
for name in Storvik Calvex "$module"; do
  "$regsvr" /s "$build_dir/bin/lib$name.so" >>"$log" 2>&1 || fail "registering lib$name.so"
done
step "registered Storvik, Calvex and $module in ${PLATWIN_REGISTRY:-${XDG_CONFIG_HOME:-$HOME/.config}/platwin/registry.txt}"

if [ "${VELMARIN_NO_DEMO:-0}" = 1 ]; then
  exit 0
fi
quillet="$PWD/$build_dir/bin/Quillet"
if [ ! -x "$quillet" ]; then
  echo "run: the demo client was not built (Qt 6 Widgets missing: scripts/setup.sh installs qt6-base-dev)"
  exit 0
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  step "starting the demo client in demo/"
  cd demo
  exec "$quillet"
fi
echo "run: no display; start the demo client under a virtual display with"
echo "  cd $PWD/demo && xvfb-run -a -s '-screen 0 1024x768x24' $quillet"
