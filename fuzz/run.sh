#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 into <build dir>, replays every
# kept regression input and the seed corpus, then fuzzes each target for a
# fixed time. Any crash, leak or sanitizer report fails the run; the input that
# caused it is copied to fuzz/regressions/<target>/ to be committed.
#
#   fuzz/run.sh <build dir> [seconds per target, default $FUZZ_SECONDS or 60]
#
# The targets run one after another, so the run takes about
# targets x seconds plus the build.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <build dir> [seconds per target]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(mkdir -p "$1" && cd "$1" && pwd)
seconds=${2:-${FUZZ_SECONDS:-60}}
jobs=$(nproc)

echo "== fuzz: configure and build $build"
# The fuzz preset of CMakePresets.json, in the given directory.
(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)

# Every target listed in fuzz/CMakeLists.txt is named *_fuzzer.
mapfile -t targets < <(sed -n 's/^[[:space:]]*mac_service_fuzzer(\([A-Za-z0-9_]*_fuzzer\)[[:space:]].*/\1/p' \
  "$here/CMakeLists.txt" | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in fuzz/CMakeLists.txt" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Sanitizer reports end the process with a failure; leaks count as failures.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/$t"
  corpus="$here/corpus/$t"
  regressions="$here/regressions/$t"

  # Replay: every kept input runs once, without mutation.
  inputs=()
  for d in "$regressions" "$corpus"; do
    [ -d "$d" ] && while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$d" -type f ! -name README.md -print0)
  done
  if [ ${#inputs[@]} -gt 0 ]; then
    echo "== fuzz: $t replays ${#inputs[@]} kept inputs"
    if ! "$exe" -runs=0 "${inputs[@]}" >"$work/$t.replay.log" 2>&1; then
      tail -n 60 "$work/$t.replay.log" >&2
      echo "fuzz: $t FAILED on a kept input" >&2
      failed=$((failed + 1))
      continue
    fi
  fi

  # The targets that read HTTP heads get their tokens, the numbers at the
  # edges of 32 and 64 bits among them, which random bytes seldom spell.
  dict=()
  case $t in
    http_head_fuzzer | connection_fuzzer) dict=(-dict="$here/http.dict") ;;
  esac

  # Fuzz: new inputs go to a scratch copy of the corpus, not the tree.
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  [ -d "$corpus" ] && cp -r "$corpus/." "$work/$t/corpus/"
  echo "== fuzz: $t for ${seconds}s"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
       -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" >"$work/$t.log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$t.log" || true
    passed=$((passed + 1))
  else
    tail -n 80 "$work/$t.log" >&2
    mkdir -p "$regressions"
    for a in "$work/$t/artifacts/"*; do
      [ -f "$a" ] || continue
      cp "$a" "$regressions/"
      echo "fuzz: $t kept $(basename "$a") in fuzz/regressions/$t/ (commit it)" >&2
    done
    echo "fuzz: $t FAILED" >&2
    failed=$((failed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
