# Times the phases of a script. `phase NAME command...` runs the command and records its start and
# seconds; `beside NAME command...` runs a command (phases, say) in the background, its output in a
# file, and `joined NAME` waits for it, shows that output and fails when it did. `phase_table`
# prints one line per phase, in the order they started, with its start and seconds, then the
# script's whole time: phases run beside others overlap, so the whole is less than their sum.
# `phase_cleanup` ends what still runs beside and removes the record's files (the script's EXIT
# trap). Sourced by scripts/test.sh.
phase_record=$(mktemp)
phase_origin=$(date +%s)
declare -A beside_pid beside_log

phase() {
  local name=$1 start
  shift
  echo "== $name"
  start=$(date +%s)
  "$@"
  printf '%d %d %s\n' $((start - phase_origin)) $(($(date +%s) - start)) "$name" >>"$phase_record"
}

beside() {
  local name=$1
  shift
  beside_log[$name]=$(mktemp)
  "$@" >"${beside_log[$name]}" 2>&1 &
  beside_pid[$name]=$!
}

joined() {
  local name=$1 status=0
  wait "${beside_pid[$name]}" || status=$?
  cat "${beside_log[$name]}"
  return "$status"
}

phase_table() {
  echo "phase            start  seconds"
  sort -n "$phase_record" | while read -r start seconds name; do
    printf '  %-16s %5d %7d\n' "$name" "$start" "$seconds"
  done
  printf '  %-16s %5s %7d\n' total "" $(($(date +%s) - phase_origin))
}

phase_cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  rm -f "$phase_record" "${beside_log[@]}"
}
