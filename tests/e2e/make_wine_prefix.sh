#!/bin/sh
# Creates the Wine prefix that every Windows end-to-end test copies, so that
# each test's wineserver lives in that test's own network namespace.
set -e
prefix="$1"
[ -f "$prefix/.ready" ] && exit 0
rm -rf "$prefix"
mkdir -p "$prefix"
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
WINEPREFIX="$prefix" wineserver -w || true
rm -f "$prefix/wineserver"
touch "$prefix/.ready"
