#!/usr/bin/env bash
# Runs every fuzz target of a tree built with HQ_BUILD_FUZZ for a bounded time (a few seconds in
# the test run, as long as wanted by hand), as many at once as there are cores,
# each from its seed corpus (fuzz/corpus/<name>/, copied so that the tree is never written).
# Fails when any target finds a crash, a leak or undefined behaviour.
set -euo pipefail
build=$1
seconds=${2:-6}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
  local target=$1 seconds=$2 here=$3 work=$4
  local name=${target##*/fuzz_}
  mkdir -p "$work/$name"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/$name/"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$work/$name-" \
      "$work/$name" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: ok (${seconds}s)"
  else
    tail -n 40 "$work/$name.log"
    echo "fuzz $name: FAILED"
    return 1
  fi
}
export -f run_one

ls "$build"/bin/fuzz_* | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$here" "$work"
