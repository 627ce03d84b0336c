#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing
# when they are all present. Runs as root (or through sudo when available).
set -euo pipefail

# Needed to build and to run every test and the demo; clang with its runtimes (the
# sanitizers' shared runtime and libFuzzer, in libclang-rt-dev) for the clang
# builds, the sanitizer pass of CI and the fuzz targets (scripts/fuzz.sh);
# the libraries under the warehouse's spreadsheet format (FreeXL, libzip,
# expat, libxlsxwriter); the netCDF library that the AIA chromatogram format
# loads at run time (libnetcdf19); Qt 6 Widgets for the demo client Quillet,
# the file dialog server Dialvane and the language switch Lexvane (their
# tests run on Qt's offscreen platform, their windows on X through the xcb
# platform; both come with it).
packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  libfreexl-dev libzip-dev libexpat1-dev libxlsxwriter-dev
  libnetcdf19
  qt6-base-dev
  # What scripts/run.sh needs to show the demo client without a desktop
  # (xvfb-run, in xvfb, with xauth) and a font with the Chinese language
  # module's characters (fontconfig finds it for Qt).
  xvfb xauth fonts-wqy-microhei
)

# Tools that made the test fixtures (the scripts beside them) and extra
# cross-checks that skip when their tool is missing: installed when
# available, never a reason to fail.
optional_packages=(
  python3 python3-numpy python3-scipy python3-xlwt python3-olefile libgsf-1-dev
  python3-xlrd python3-openpyxl
  # The benchmarks' references (bench/): an optimised BLAS for numpy,
  # scikit-learn and R, which the benchmark programs run on one thread.
  libopenblas0-pthread python3-sklearn python3-pandas r-base-core r-cran-pls
)

# The packages of the list that are not installed (one dpkg-query for all).
missing_of() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)
  local p
  for p in "$@"; do
    grep -qx -- "$p" <<<"$installed" || echo "$p"
  done
}

mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_optional < <(missing_of "${optional_packages[@]}")

if [ $((${#missing[@]} + ${#missing_optional[@]})) -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ ${#missing_optional[@]} -gt 0 ]; then
    echo "setup: installing optional ${missing_optional[*]}"
    $SUDO apt-get install -y -qq --no-install-recommends "${missing_optional[@]}" ||
      echo "setup: optional packages not installed; the checks that need them will skip"
  fi
fi
