#!/usr/bin/env bash
# Runs the QWK network poller on a sample installation against a local FTP
# hub: the hub (tests/support/ftphub.py, python3-pyftpdlib) is started on a
# free port of 127.0.0.1 and stopped again by its process id. borthen sends
# the BBS's new messages up as a REP and takes the hub's QWK packet in.
# Usage: bash scripts/sample-borthen.sh <path-to-borthen>
set -euo pipefail
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: bash scripts/sample-borthen.sh <path-to-borthen>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
borthen=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
builddir=$(dirname "$(dirname "$borthen")")
writer="$builddir/tests/borthen/borthen_sample_tree"
if [ ! -x "$writer" ]; then
  echo "missing $writer: build the target borthen_sample_tree first" >&2
  exit 2
fi
sample="$builddir/sample-qwk"
rm -rf "$sample"
mkdir -p "$sample"
"$writer" "$sample/"

/usr/bin/python3 "$here/tests/support/ftphub.py" "$sample/hub.port" "one:pw-one:$sample/hub/one/" \
  >"$sample/hub.log" 2>&1 </dev/null &
hubpid=$!
trap 'kill "$hubpid" 2>/dev/null || true' EXIT
for _ in $(seq 1 500); do
  [ -s "$sample/hub.port" ] && break
  sleep 0.02
done
port=$(cat "$sample/hub.port")
"$writer" --port "$sample/" "$port"

echo "== sample QWK network in $sample, hub on 127.0.0.1:$port (pid $hubpid)"
echo "== messages of the network base before the run"
"$writer" --list "$sample/msgs/net1"
echo "== the hub's directory before: $(ls "$sample/hub/one/")"
echo
set +e
(cd "$sample" && "$borthen" 1)
rc=$?
set -e
echo "== borthen ended with exit code $rc"
echo "== the hub's directory after: $(ls "$sample/hub/one/")"
echo "== messages of the network base after the run"
"$writer" --list "$sample/msgs/net1"
echo "== log ($sample/logs/borthen.log)"
cat "$sample/logs/borthen.log"
kill "$hubpid" 2>/dev/null || true
trap - EXIT
exit $rc
