#!/usr/bin/env bash
# Builds the programs and runs the maintenance utility on a sample data tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/normal -j "$(nproc 2>/dev/null || echo 4)"
if [ -x build/normal/keldo/keldo ] && [ -x scripts/sample.sh ]; then
  exec bash scripts/sample.sh build/normal/keldo/keldo
fi
echo "built; nothing to run yet"
