#!/usr/bin/env bash
# Checks that every module library exports exactly hqextent, hqextver, hqvercn1 and its entry.
# Anything more would let ELF interposition merge the modules' private copies of the runtime.
# Argument: the list written by the build, one "<module> <library path>" per line.
set -euo pipefail
list=$1
[ -s "$list" ] || { echo "no module list at $list"; exit 1; }
status=0
while read -r name lib; do
  [ -n "$name" ] || continue
  if [ ! -f "$lib" ]; then
    echo "$name: $lib was not built"
    status=1
    continue
  fi
  actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort)
  expected=$(printf '%s\n' hqextent hqextver hqvercn1 "$name" | sort)
  if [ "$actual" != "$expected" ]; then
    echo "$name: exports differ from hqextent hqextver hqvercn1 $name:"
    diff <(echo "$expected") <(echo "$actual") || true
    status=1
  else
    echo "$name: ok"
  fi
done <"$list"
exit $status
