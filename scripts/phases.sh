# Times the phases of a script: `phase NAME command...` runs the command and records its seconds;
# `phase_table` prints one line per phase and their sum. Sourced by scripts/test.sh.
phase_names=()
phase_seconds=()

phase() {
  local name=$1 start end
  shift
  echo "== $name"
  start=$(date +%s)
  "$@"
  end=$(date +%s)
  phase_names+=("$name")
  phase_seconds+=($((end - start)))
}

phase_table() {
  local i total=0
  echo "phase seconds:"
  for i in "${!phase_names[@]}"; do
    printf '  %-16s %6d\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
    total=$((total + phase_seconds[i]))
  done
  printf '  %-16s %6d\n' total "$total"
}
