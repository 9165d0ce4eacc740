#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every unit, end-to-end and fuzz-smoke test; then the concurrent tests again in a
# ThreadSanitizer tree. Idempotent; safe to run again on the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHQ_SANITIZE=ON \
  -DHQ_BUILD_TESTS=ON -DHQ_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 | tee "$build/ctest.log"
tests=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$build/ctest.log" | tail -n 1)

# ThreadSanitizer: a tree of its own with only what the concurrent tests need, the listener's, the
# hatcher core's, the runtime's and the transport's tests (conversations, start, refresh, stop,
# served remote calls, TLS streams), the launch extension's reaper, hqserver (its registration
# session and notices), the metadata server's connections and its queries over one repository,
# the metadata result reader and the XML extension (reads on several threads at once), the grid
# extension's job watcher, the message-queue interface's connections against a broker and the
# queue servers launched beside it, and srvhatch end to end (with hqconnect, the Bridge client the
# tests drive, and the metadata server), and the COM bridge: the engine's calls, conversions and
# connection points, the class's COM objects and hqcomclient end to end; and the load-balancing
# processor (instance lookups while a refresh adds instances, clusters started end to end, the
# reports of processes and clients of one server from several threads), the balancing
# algorithms (a choice passing over instances other threads hold) and the instance locks (threads
# locking a process instance with its parent and the parent alone); and the peer protocol (the
# hatchers of one cluster joining, placing and reporting to each other, with hqlbpeer); and the
# affinity, grid and queue-polling algorithms with the queue providers (poll threads, their stop
# handshake, session counts changed from report threads).
tbuild=build/tsan
cmake -S . -B "$tbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHQ_TSAN=ON \
  -DHQ_BUILD_TESTS=ON -DHQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$tbuild" -j "$jobs" --target srvhatch hquuid hqcheckconfig hqcall \
  platform_extensions_hqruxsam_tests hatcher_core_tests platform_rux_tests hatcher_class_tests \
  hatcher_launch_tests platform_rux_transport_tests platform_extensions_hqels_tests \
  hqserver examples_hqserver_tests hqconnect metaserver hqrepo metaserver_serving_tests \
  platform_rux_metadata_tests metaserver_query_tests platform_extensions_hqeomres_tests \
  hqegrid platform_extensions_hqegrid_tests hqegrid_slurm_tests e2e_grid_launch_tests \
  mqi_broker_test e2e_queue_launch_tests platform_com_tests hqcomclient hatcher_class_com_tests \
  platform_rux_com_tests platform_extensions_hqexml_tests \
  hqbalancer hqpickrecent hqpickoldest hqpickaffine hqpickgrid hqpickqueue hqexml hqeuri hqitcp \
  hqcluster hqlbpeer balancer_processor_tests balancer_model_tests hqeomres algorithms_tests \
  balancer_algsupport_tests clusterclasses_tests \
  hqqueuelocal hqqueueclient hqqueue algorithms_pickaffine_tests algorithms_pickgrid_tests \
  algorithms_pickqueue_tests algorithms_queueprovider_tests queue_provider_broker_test \
  e2e_grid_choice_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt \
  ctest --test-dir "$tbuild" -j "$jobs" --output-on-failure --timeout 600 \
  -L '^(platform_extensions_hqruxsam_tests|hatcher_core_tests|platform_rux_tests|hatcher_class_tests|hatcher_launch_tests|platform_rux_transport_tests|platform_extensions_hqels_tests|examples_hqserver_tests|metaserver_serving_tests|platform_rux_metadata_tests|metaserver_query_tests|platform_extensions_hqeomres_tests|platform_extensions_hqegrid_tests|platform_com_tests|hatcher_class_com_tests|platform_rux_com_tests|platform_extensions_hqexml_tests|balancer_processor_tests|balancer_model_tests|algorithms_tests|balancer_algsupport_tests|clusterclasses_tests|algorithms_pickaffine_tests|algorithms_pickgrid_tests|algorithms_pickqueue_tests|algorithms_queueprovider_tests|e2e)$' | tee "$tbuild/ctest.log"
tests=$((tests + $(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$tbuild/ctest.log" | tail -n 1)))

# Fuzz targets need clang's libFuzzer: a separate tree that builds only them, each run briefly.
if [ -f fuzz/CMakeLists.txt ]; then
  fbuild=build/fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHQ_BUILD_TESTS=OFF -DHQ_BUILD_BENCH=OFF -DHQ_BUILD_FUZZ=ON >/dev/null
  cmake --build "$fbuild" -j "$jobs" --target fuzz_all
  bash fuzz/run-smoke.sh "$fbuild" "${HQ_FUZZ_SECONDS:-15}"
  tests=$((tests + $(ls "$fbuild"/bin/fuzz_* | wc -l)))
fi
echo "$tests passed, 0 failed"
