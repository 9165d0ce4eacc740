#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the sample run need; `install-deps.sh
# build` installs only what building needs, so that scripts/test.sh can build while the tests'
# own packages (brokers, directory and workload servers) are installed beside it.
# Idempotent: packages already present are skipped; runs apt only when something is missing.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev lld  # the sanitizer and fuzz tree; lld links every tree
  libicu-dev unicode-data
  libldap-dev libssl-dev libpam0g-dev libxml2-dev librabbitmq-dev
)
run_packages=(
  bsdextrautils iproute2 procps netbase
  slapd ldap-utils openssl
  telnet expect uuid-runtime
  libpam-pwdfile libpam-wrapper
  libxml2-utils
  xinetd systemd  # bench/bridge_first_answer launches hqserver through both as well
  # The message-queue layer's broker and its own client, and the grid's workload manager: the
  # tests run private instances of them.
  rabbitmq-server amqp-tools
  python3-pika  # reads the stop messages' AMQP properties in a test, apart from the project's MQI
  slurm-wlm slurmctld slurmd slurm-client munge
  # The COM layer's values are checked against these headers (read by a test, never included by
  # the build).
  mingw-w64-common mingw-w64-x86-64-dev
)
packages=("${build_packages[@]}")
[ "${1:-all}" = build ] || packages+=("${run_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The tests run slapd themselves, each with its own configuration: the package's own directory
# setup is not wanted.
echo "slapd slapd/no_configuration boolean true" | $sudo debconf-set-selections
$sudo apt-get update -q
# The packages' own services (the broker, munge, the Slurm daemons) are kept from starting: the
# tests start private ones on ports of their own.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod +x "$policy"
  own_policy=1
fi
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
[ "$own_policy" -eq 0 ] || $sudo rm -f "$policy"
