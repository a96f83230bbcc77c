#!/usr/bin/env bash
# Builds a normal and an AddressSanitizer+UBSan configuration and runs every
# test in both, then builds the fuzz targets (clang) and runs each of them
# for 30 seconds (scripts/fuzz.sh; a finding's reproducer is kept in
# build/fuzz/findings/<target>/). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 4)
status=0
for cfg in normal asan; do
  san=OFF
  [ "$cfg" = asan ] && san=ON
  bench=ON
  [ "$cfg" = asan ] && bench=OFF
  cmake -S . -B "build/$cfg" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZBL_SANITIZE=$san -DZBL_BENCH=$bench
  cmake --build "build/$cfg" -j "$jobs"
  echo "== tests: $cfg =="
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       ctest --test-dir "build/$cfg" --output-on-failure -j "$jobs" --timeout 600; then
    status=1
  fi
done
echo "== fuzz targets =="
if ! ZBL_JOBS="$jobs" ZBL_FUZZ_PARALLEL="${ZBL_FUZZ_PARALLEL:-2}" bash scripts/fuzz.sh 30; then
  status=1
fi
exit $status
