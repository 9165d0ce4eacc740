#!/usr/bin/env bash
# Installs what is needed and runs every test: one clang tree with AddressSanitizer and
# UndefinedBehaviorSanitizer builds the unit tests, the end-to-end tests and the fuzz targets (run
# from their corpora for a few seconds each); a ThreadSanitizer tree builds the product and the
# tests labelled "tsan" (the concurrent ones) and runs those. Idempotent; safe to run again on the
# same tree. At the end it prints each phase's start and seconds and the whole time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh
trap phase_cleanup EXIT

# The two trees take about 4 GB: a disk that fills during the build shows only as compiler and
# linker crashes that do not say why.
free_gb=$(($(df -Pk . | awk 'NR == 2 {print $4}') / 1024 / 1024))
((free_gb >= 5)) || echo "warning: ${free_gb} GB free on this disk; the two trees need about 4 GB" >&2

jobs=$(nproc)
phase packages bash scripts/install-deps.sh build
# The tests' own packages are installed while the first tree builds.
beside packages bash scripts/install-deps.sh

# The tests run Debian's Python, which install-deps.sh installs with the modules they import: a
# version manager's shim ahead of it on PATH costs seconds of CPU at each start, and the tests
# start Python programs (hqcluster among them) thousands of times.
export PATH="/usr/bin:$PATH"

# Skips for want of something scripts/install-deps.sh installs are failures here.
export HQ_E2E_REQUIRE_INSTALLED=1
export CC=clang CXX=clang++
configure() {  # tree, options...
  local tree=$1
  shift
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHQ_WERROR=ON -DHQ_BUILD_BENCH=OFF \
    -DHQ_BUILD_TESTS=ON -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
}
# The tests wait on processes, brokers and timers much of their time: more run at once than
# there are cores (test_jobs, below), and the longest (several hatchers waiting out their health
# checks) overlap.
run_ctest() {  # tree, ctest options...
  local tree=$1
  shift
  rm -rf "$tree/test-results"
  ctest --test-dir "$tree" -j "$test_jobs" --output-on-failure "$@" | tee "$tree/ctest.log"
}
tests=0
counted=()
count_tests() {  # tree
  local ctests cases
  ctests=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$1/ctest.log" | tail -n 1)
  cases=$(python3 scripts/gtest_cases.py "$1/test-results")
  tests=$((tests + ctests + cases))
  counted+=("$1: $((ctests + cases)) tests ($ctests CTest tests, their GoogleTest cases counted each)")
}

build=build/asan
tbuild=build/tsan
phase "asan configure" configure "$build" -DHQ_SANITIZE=ON -DHQ_BUILD_FUZZ=ON
phase "tsan configure" configure "$tbuild" -DHQ_TSAN=ON

# The ThreadSanitizer tree builds only the tests labelled "tsan" (the concurrent ones). Known
# races outside their reach are listed with their reason in the suppressions file until mended.
tsan_build() {  # a priority prefix, if any
  phase "tsan build" "$@" cmake --build "$tbuild" -j "$jobs"
}
tsan_tests() {
  # intercept_tls_get_addr=0: the race detector's runtime (clang 14) takes a dynamic TLS block of a
  # loaded module that lies 16 bytes past a page start for one with a glibc 2.19 header, reads a
  # made-up start and size there, and dies clearing shadow for them ("failed to allocate
  # 0xf60800000000 bytes"), at random under many threads. The blocks come from its own malloc,
  # which clears their shadow already.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:intercept_tls_get_addr=0:suppressions=$PWD/scripts/tsan-suppressions.txt
  phase "tsan tests" run_ctest "$tbuild" --timeout 600 -L '^tsan$'
}
tsan_tree() {
  tsan_build nice -n 10
  tsan_tests
}
fuzz_smoke() {  # a priority prefix, if any
  phase "fuzz smoke" "$@" bash fuzz/run-smoke.sh "$build" "${HQ_FUZZ_SECONDS:-3}"
}
asan_tests() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  phase "asan tests" run_ctest "$build" --timeout 300
}

# Each tree's build and tests leave cores idle (links, the tests' waits) that the other tree's
# work can fill. From eight cores both trees build at once and then test at once, a test a core
# each, the fuzz smoke beside them at a lower priority (its targets run a fixed time each, so it
# only fuzzes less): 844 s on eight cores against 905 s in the other order. Below that the
# tests need every core: the ThreadSanitizer tree builds at a lower priority beside the first
# tree's tests, two to a core, and then runs its own (27.6 minutes on two cores).
if ((jobs >= 8)); then
  test_jobs=$jobs
  beside "tsan build" tsan_build
  phase "asan build" cmake --build "$build" -j "$jobs"
  echo "== the ThreadSanitizer tree's build"
  joined "tsan build"
  phase "test packages" joined packages
  beside tsan tsan_tests
  beside fuzz fuzz_smoke nice -n 10
  asan_tests
  echo "== the fuzz smoke"
  joined fuzz
else
  test_jobs=$((2 * jobs))
  phase "asan build" cmake --build "$build" -j "$jobs"
  phase "test packages" joined packages
  beside tsan tsan_tree
  asan_tests
  fuzz_smoke
fi
count_tests "$build"
fuzz_targets=$(ls "$build"/bin/fuzz_* | wc -l)
tests=$((tests + fuzz_targets))
counted+=("fuzz smoke: $fuzz_targets targets")

echo "== the ThreadSanitizer tree"
joined tsan
count_tests "$tbuild"

phase_table
printf '%s\n' "${counted[@]}"
echo "$tests passed, 0 failed"
