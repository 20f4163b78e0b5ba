#!/usr/bin/env bash
# Runs fuzz targets one after the other, each for a bounded time, and prints
# one line of figures per target.
#
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#
# BUILD_DIR is a build of the "fuzz" preset; TARGET names such as
# fuzz_machine_machine16 (default: all nine). Each target starts from the
# seed corpus (made by make_corpus.py from the examples and the end-to-end
# cases) and from fuzz/regressions/<kind>/, and keeps what it finds in
# BUILD_DIR/fuzz-run/corpus/<target>. A finding leaves its input in
# BUILD_DIR/fuzz-run/findings/ and its log in BUILD_DIR/fuzz-run/logs/;
# the script then ends with status 1.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -lt 2 ]; then
  sed -n '2,13p' "$0"
  exit 2
fi
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for kind in assembler machine text; do
    for b in machine8 machine16 machine32; do targets+=("fuzz_${kind}_${b}"); done
  done
fi

run="$build/fuzz-run"
mkdir -p "$run/seeds" "$run/logs" "$run/findings" "$run/corpus"
python3 "$root/fuzz/make_corpus.py" "$root" "$run/seeds" >/dev/null || exit 1
# Scratch files live in memory when the machine has /dev/shm.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=0
printf '%-26s %9s %12s %9s %7s %8s  %s\n' target seconds executions exec/s corpus coverage finding
for target in "${targets[@]}"; do
  kind="${target#fuzz_}"
  kind="${kind%%_*}"
  exe="$build/fuzz/$target"
  log="$run/logs/$target.log"
  if [ ! -x "$exe" ]; then
    echo "$target: not built in $build" >&2
    failed=1
    continue
  fi
  corpus="$run/corpus/$target"
  mkdir -p "$corpus"
  mkdir -p "$run/seeds/$kind"  # a kind without seeds starts from nothing
  dirs=("$corpus" "$run/seeds/$kind")
  [ -d "$root/fuzz/regressions/$kind" ] && dirs+=("$root/fuzz/regressions/$kind")
  dict=()
  [ -f "$root/fuzz/$kind.dict" ] && dict=(-dict="$root/fuzz/$kind.dict")
  start=$(date +%s)
  "$exe" "${dirs[@]}" "${dict[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$run/findings/$target-" -print_final_stats=1 >"$log" 2>&1
  status=$?
  elapsed=$(( $(date +%s) - start ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  size=$(find "$corpus" -type f | wc -l)
  finding=none
  if [ $status -ne 0 ]; then
    finding="status $status, see $log"
    failed=1
  fi
  printf '%-26s %9s %12s %9s %7s %8s  %s\n' "$target" "$elapsed" "${executions:-?}" "${speed:-?}" \
    "$size" "${coverage:-?}" "$finding"
done
exit $failed
