#!/usr/bin/env bash
# Renews the snapshot-load fuzz test's corpus (fuzz-seeds/) with files the
# agent writes in the simulated VM: builds and runs snapshot_fuzz_seeds_test
# with the corpus directory named, one case per process.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target snapshot_fuzz_seeds_test
KELMORANT_SNAPSHOT_SEEDS_DIR="$PWD/tests/snapshot/fuzz-seeds" \
  ctest --test-dir "$build" -R '^FuzzSeeds\.' --output-on-failure
