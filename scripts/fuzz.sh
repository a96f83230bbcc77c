#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer+UBSan, in
# build/fuzz) and runs each one for a fixed time.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]   run each target SECONDS (30)
#   bash scripts/fuzz.sh --seeds [TARGET...]     rewrite fuzz/corpus/<target>/
#
# ZBL_FUZZ_PARALLEL targets run at once (1), ZBL_JOBS build jobs (nproc).
# Inputs found to be new are kept in build/fuzz/corpus/<target>/ and used
# again by the next run; the committed seeds in fuzz/corpus/ are only read.
# A finding stops nothing else but fails the script: its reproducer is in
# build/fuzz/findings/<target>/ (crash-*, leak-*, timeout-*, oom-*) beside
# the run's log, and runs again with
#   build/fuzz/fuzz/fuzz_<target> build/fuzz/findings/<target>/<file>
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

mode=run
seconds=30
if [ "${1:-}" = "--seeds" ]; then
  mode=seeds
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
wanted=("$@")

bash scripts/install-deps.sh
jobs=${ZBL_JOBS:-$(nproc 2>/dev/null || echo 4)}
parallel=${ZBL_FUZZ_PARALLEL:-1}
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZBL_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

mapfile -t targets < "$build/fuzz/targets.txt"
if [ ${#wanted[@]} -gt 0 ]; then
  for t in "${wanted[@]}"; do
    if ! printf '%s\n' "${targets[@]}" | grep -qx "$t"; then
      echo "no fuzz target '$t' (targets: ${targets[*]})" >&2
      exit 2
    fi
  done
  targets=("${wanted[@]}")
fi

# The targets' own directories go to memory when there is room.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$mode" = seeds ]; then
  for t in "${targets[@]}"; do
    rm -rf "fuzz/corpus/$t"
    ZBL_FUZZ_SEEDS="$top/fuzz/corpus/$t" "$build/fuzz/fuzz_$t" </dev/null
  done
  exit 0
fi

results="$build/results"
rm -rf "$results"
mkdir -p "$results"

run_one() {
  local t=$1
  local work="$top/$build/corpus/$t" findings="$top/$build/findings/$t"
  mkdir -p "$work" "$findings"
  rm -f "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* "$findings"/slow-unit-*
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="$top/fuzz/dict/$t.dict")
  local rc=0
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$work" "$top/fuzz/corpus/$t" \
    </dev/null >"$findings/run.log" 2>&1 || rc=$?
  echo "$rc" >"$results/$t.rc"
}

running=0
for t in "${targets[@]}"; do
  echo "== fuzz: $t (${seconds}s) =="
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
summary="$build/summary.txt"
printf '%-14s %8s %12s %8s %8s  %s\n' target seconds executions cov ft result >"$summary"
for t in "${targets[@]}"; do
  log="$build/findings/$t/run.log"
  rc=$(cat "$results/$t.rc" 2>/dev/null || echo 99)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [ "$rc" != 0 ]; then
    result="FINDING"
    status=1
  fi
  printf '%-14s %8s %12s %8s %8s  %s\n' "$t" "$seconds" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result" >>"$summary"
  if [ "$rc" != 0 ]; then
    echo "== fuzz finding in $t (exit $rc); log: $log ==" >&2
    grep -aE 'FUZZ CHECK FAILED|ERROR: |SUMMARY: |runtime error' "$log" | head -10 >&2 || true
    for f in "$build/findings/$t"/crash-* "$build/findings/$t"/leak-* "$build/findings/$t"/timeout-* \
             "$build/findings/$t"/oom-*; do
      [ -e "$f" ] && echo "   reproducer: $f (run: $build/fuzz/fuzz_$t $f)" >&2
    done
  fi
done
cat "$summary"
exit $status
