#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test through
# CTest, then builds the same suites with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs them again, and
# last builds the tests where the agent's threads meet (CTest label
# `threads`) with ThreadSanitizer into build-tsan/ and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
jobs=$(nproc)
source tools/temp-leftovers.sh  # fails the run if it leaves temporary files

cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DKELMORANT_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DKELMORANT_TSAN=ON
cmake --build build-tsan -j "$jobs" --target kelmorant_threads_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
