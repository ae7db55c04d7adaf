#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"

echo "Built build/libkelmorant.jnilib."
echo "The agent cannot serve a front end yet; the demo will run here once it can."
