#!/usr/bin/env bash
# Builds a small sample installation in a fresh directory and runs keldo on
# it: a few users, two message bases, PurgeMessageBases switched on; an
# echo and a netmail base with new messages for two linked nodes,
# ExportEchoMail switched on; a packet from the hub in the inbound,
# ImportEchoMail switched on. The tree is made afresh in
# <build directory>/sample.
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

echomail() {
  "$writer" --list "$sample/msgs/tavrin_test" "$sample/msgs/netmail"
}

# What ExportEchoMail left for the mailer: bundles, packets, flow files.
outbound() {
  (cd "$sample/outbound" && find . -type f | sort | while read -r f; do
    printf '  %-22s %6s bytes\n' "${f#./}" "$(stat -c %s "$f")"
  done)
  for flo in "$sample"/outbound/*.?lo; do
    [ -e "$flo" ] || continue
    echo "== flow file $(basename "$flo")"
    sed 's/\r$//; s/^/  /' "$flo"
  done
  for bundle in "$sample"/outbound/*.[sfmtw][uaoehr][0-9a-z]; do
    [ -e "$bundle" ] || continue
    echo "== bundle $(basename "$bundle")"
    unzip -l "$bundle" | sed 's/^/  /'
  done
}

# What waits in the inbound for ImportEchoMail.
inbound() {
  (cd "$sample/inbound" && find . -type f | sort | while read -r f; do
    printf '  %-22s %6s bytes\n' "${f#./}" "$(stat -c %s "$f")"
  done)
}

echo "== sample tree in $sample"
echo "== messages before the run"
listing
echo "== echomail and netmail to export"
echomail
echo "== the inbound before ImportEchoMail (switch: ImportEchoMail=TRUE in keldo.ini)"
inbound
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
echo "== echomail and netmail after the run (exported ones are marked sent)"
echomail
echo "== the inbound after ImportEchoMail (tossed packets are gone)"
inbound
echo "== the outbound after ExportEchoMail"
outbound
exit $rc
