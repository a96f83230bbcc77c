#!/usr/bin/env bash
# Builds a small sample installation in a fresh directory and runs keldo on
# it: a few users, two message bases, PurgeMessageBases switched on. The
# tree is made afresh in <build directory>/sample.
# Usage: bash scripts/sample.sh <path-to-keldo>
set -euo pipefail
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: bash scripts/sample.sh <path-to-keldo>" >&2
  exit 2
fi
keldo=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
builddir=$(dirname "$(dirname "$keldo")")
writer="$builddir/tests/keldo/keldo_sample_tree"
if [ ! -x "$writer" ]; then
  echo "missing $writer: build the target keldo_sample_tree first" >&2
  exit 2
fi
sample="$builddir/sample"
rm -rf "$sample"
mkdir -p "$sample"
"$writer" "$sample/" >/dev/null

listing() {
  "$writer" --list "$sample/msgs/private" "$sample/msgs/general"
}

echo "== sample tree in $sample"
echo "== messages before the run"
listing
echo
args=()
[ -t 1 ] || args+=(-NOSCREEN)
set +e
(cd "$sample" && "$keldo" "${args[@]}" keldo.ini)
rc=$?
set -e
echo
echo "== keldo ended with exit code $rc"
echo "== log ($sample/logs/keldo.log)"
cat "$sample/logs/keldo.log"
if [ -f "$sample/logs/errors.log" ]; then
  echo "== errors.log"
  cat "$sample/logs/errors.log"
fi
echo "== messages after the run (purged ones are gone)"
listing
exit $rc
