#!/usr/bin/env bash
# Installs what is missing (Debian packages, as root), builds the Linux, the
# sanitizer, the Windows, the ThreadSanitizer and the fuzzing targets, and
# runs every test. Each configuration is the CMake preset of its name
# (CMakePresets.json), built in build/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

packages=(cmake ninja-build g++ googletest python3 iproute2 util-linux
          clang-16 libclang-rt-16-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix wine wine64
          chromium chromium-driver)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi

build() {  # preset
  echo "== configure and build build/$1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

run_tests() {  # preset, ctest arguments...
  local name=$1; shift
  echo "== tests in build/$name"
  ctest --preset "$name" -j "$jobs" "$@"
}

run_windows_tests() {
  # One prepared prefix: the end-to-end tests copy it into their own
  # namespaces, and the unit tests run on a copy with a wineserver that stays
  # up, so that parallel starts do not race to create one.
  local template="$root/build/windows/wine-prefix"
  tests/e2e/make_wine_prefix.sh "$template"
  # The unit tests' server writes its registry into its prefix, so it gets a
  # copy of its own: the end-to-end tests copy the template meanwhile.
  export WINEPREFIX="$root/build/windows/wine-unit"
  export WINEDEBUG=-all
  rm -rf "$WINEPREFIX"
  cp -al "$template" "$WINEPREFIX"
  for reg in "$template"/*.reg; do
    rm -f "$WINEPREFIX/${reg##*/}"
    cp "$reg" "$WINEPREFIX/"
  done
  wineserver -p
  # Start Wine's own services now, with their output away from any pipe that
  # a test runner waits on: they inherit the first client's handles and stay
  # up with the server.
  wine wineboot >/dev/null 2>&1 </dev/null || true
  local rc=0
  # Wine now and then fails to start a process when many start at once; a
  # test that fails that way gets a second run.
  run_tests windows --repeat until-pass:2 || rc=1
  wineserver -k || true
  unset WINEPREFIX
  return $rc
}

build native
build sanitize
build windows
build tsan

status=0
run_tests native || status=1
run_tests sanitize || status=1
run_windows_tests || status=1
# Its preset sets TSAN_OPTIONS=halt_on_error=1: a data race ends the service
# at once, so the end-to-end tests see it.
run_tests tsan || status=1
fuzz/run.sh "$root/build/fuzz" || status=1
exit $status
