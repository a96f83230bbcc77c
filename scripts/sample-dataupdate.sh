#!/usr/bin/env bash
# Makes a sample installation of the old data version "1.10 A11" (users,
# message and file bases, groups, events, a server and two themes kept as
# records with their own directories) and updates it with dataupdate to the
# current data version. The tree is made afresh in <build directory>/sample-old.
# Usage: bash scripts/sample-dataupdate.sh <path-to-dataupdate>
set -euo pipefail
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: bash scripts/sample-dataupdate.sh <path-to-dataupdate>" >&2
  exit 2
fi
dataupdate=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
builddir=$(dirname "$(dirname "$dataupdate")")
writer="$builddir/tests/dataupdate/dataupdate_sample_tree"
if [ ! -x "$writer" ]; then
  echo "missing $writer: build the target dataupdate_sample_tree first" >&2
  exit 2
fi
sample="$builddir/sample-old"
rm -rf "$sample"
mkdir -p "$sample"
"$writer" "$sample/" >/dev/null

version() { head -c 9 "$sample/tavrin.dat" | tail -c 8; echo; }
echo "== sample installation of version $(version) in $sample"
(cd "$sample" && find . -type f | sort)
set +e
(cd "$sample" && "$dataupdate")
rc=$?
set -e
echo "== dataupdate ended with exit code $rc; tavrin.dat now says $(version)"
echo "== files after the update (themes are directories with a theme.ini)"
(cd "$sample" && find . -type f | sort)
exit $rc
