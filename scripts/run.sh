#!/usr/bin/env bash
# Installs what is needed, builds an optimised tree and starts the Server Hatcher on the sample
# configuration. Extra arguments go to srvhatch (try --help).
#
# The sample's operator port asks for a password, and none is built in: the first run makes a
# random one, readable by you only, and srvhatch reads it from that file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHQ_BUILD_TESTS=OFF -DHQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

password_file="$build/operator-password"
if [ ! -s "$password_file" ]; then
  (umask 077 && head -c 18 /dev/urandom | base64 > "$password_file")
  echo "run.sh: made a random operator password in $password_file (telnet localhost 18571 asks for it)"
else
  echo "run.sh: the operator password is in $password_file"
fi
# The operator's "refresh" and "bye" (and remote administration) are allowed to the users the
# Rux access file names as administrators (docs/rux-access.md): the first run names you.
access_file="$build/rux-access"
if [ ! -s "$access_file" ]; then
  (umask 077 && echo "admin $(id -un)" > "$access_file")
  echo "run.sh: made $access_file naming $(id -un) as the administrator"
fi
export HQ_RUX_ACCESS="${HQ_RUX_ACCESS:-$PWD/$access_file}"
# Remote calls (hqcall) on a local socket of the build folder, which only you may use.
socket="$build/rux.sock"
echo "run.sh: remote calls on $socket; what runs: $build/bin/hqcall --socket $socket ListLaunchedServers ''"
# The operator port speaks clear text: the sample listens on this machine's loopback only, every
# port of it (launched servers connect back there too). A service reached from other machines
# names its own addresses with --listen-address, or none for every address.
exec "$build/bin/srvhatch" --ldif examples/hatcher.ldif --operator-password-file "$password_file" \
  --listen-address 127.0.0.1 --rux-socket "$socket" "$@"
