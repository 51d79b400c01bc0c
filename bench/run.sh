#!/bin/sh
# Runs mac-bench against the service of a build directory, in a network
# namespace of its own with only loopback up (needs root, as the end-to-end
# tests do). Usage: bench/run.sh [--smoke] [build dir] [mac-bench options]
set -eu
smoke=
if [ "${1:-}" = "--smoke" ]; then smoke=--smoke; shift; fi
build=${1:-build}
[ $# -gt 0 ] && shift
build=$(cd "$build" && pwd)
exe=$build/bench/mac-bench
[ -x "$exe" ] || { echo "run.sh: $exe is missing (configure with -DMAC_SERVICE_BENCH=ON)" >&2; exit 2; }
exec unshare --net -- sh -c '
  ip link set lo up
  # Many short connections in handshake mode: a wide port range.
  sysctl -q -w net.ipv4.ip_local_port_range="1024 65535" 2>/dev/null || true
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  exec "$@"' sh "$exe" --service "$build/mac-service" --alloc-lib "$build/bench/libmac_bench_alloc.so" $smoke "$@"
