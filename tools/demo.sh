#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs the demo
# (tools/demo-run.sh): the agent in the simulated VM with the demo workload,
# and the command-line front end printing the invocation tree it recorded,
# the telemetry, the threads' state changes and a thread dump.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
exec tools/demo-run.sh build
