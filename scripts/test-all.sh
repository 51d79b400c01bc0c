#!/usr/bin/env bash
# Installs what is missing (Debian packages, as root), builds the Linux, the
# sanitizer and the Windows targets, and runs every test.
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

build() {  # name, cmake arguments...
  local dir="$root/build/$1"; shift
  echo "== configure and build $dir"
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # name, ctest arguments...
  local name=$1; shift
  echo "== tests in build/$name"
  (cd "$root/build/$name" && ctest -j "$jobs" --output-on-failure --timeout 900 "$@")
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

build native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAC_SERVICE_BENCH=ON
build sanitize -DCMAKE_BUILD_TYPE=Debug -DMAC_SERVICE_SANITIZE=ON
build windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAC_SERVICE_TSAN=ON

status=0
run_tests native || status=1
run_tests sanitize || status=1
run_windows_tests || status=1
# A data race ends the service at once, so the end-to-end tests see it.
TSAN_OPTIONS=halt_on_error=1 run_tests tsan || status=1
fuzz/run.sh "$root/build/fuzz" || status=1
exit $status
