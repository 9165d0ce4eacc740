#!/usr/bin/env bash
# Installs what is needed, builds an optimised tree and starts the Server Hatcher on the sample
# configuration. Extra arguments go to srvhatch (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHQ_BUILD_TESTS=OFF -DHQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/bin/srvhatch" --ldif examples/hatcher.ldif "$@"
