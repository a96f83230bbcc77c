#!/usr/bin/env bash
# Builds the programs and runs the maintenance utility on a sample data tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/normal -j "$(nproc 2>/dev/null || echo 4)"
# The QWK network poller exchanges one packet with a local FTP hub.
if [ -x build/normal/borthen/borthen ] && [ -f scripts/sample-borthen.sh ]; then
  bash scripts/sample-borthen.sh build/normal/borthen/borthen || echo "== the borthen sample failed"
  echo
fi
# The data file updater brings a sample tree of an old data version up to date.
if [ -x build/normal/dataupdate/dataupdate ] && [ -f scripts/sample-dataupdate.sh ]; then
  bash scripts/sample-dataupdate.sh build/normal/dataupdate/dataupdate || echo "== the dataupdate sample failed"
  echo
fi
if [ -x build/normal/keldo/keldo ] && [ -x scripts/sample.sh ]; then
  exec bash scripts/sample.sh build/normal/keldo/keldo
fi
echo "built; nothing to run yet"
