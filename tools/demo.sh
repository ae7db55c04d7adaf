#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs the demo: the agent
# in the simulated VM with the demo workload, and the command-line front end
# asking it for its state. The VM waits for the front end at start-up; the
# front end's visit releases it, the workload runs, and the VM shuts down.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"

port="${KELMORANT_DEMO_PORT:-8849}"  # the agent's default port
seconds="${KELMORANT_DEMO_SECONDS:-5}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

echo "Starting the demo workload with the agent on port $port for $seconds seconds."
build/bin/simvm --agent build/libkelmorant.jnilib --options "port=$port" \
  --workload demo --seconds "$seconds" >"$log" 2>&1 &
vm=$!

# The agent logs this once it holds the VM's start-up for a front end.
for _ in $(seq 1 200); do
  grep -q "Waiting for a connection" "$log" && break
  kill -0 "$vm" 2>/dev/null || break
  sleep 0.1
done

echo "--- kelmorant-cli state"
# The agent's thread may still be opening its port: try a few times.
for attempt in $(seq 1 20); do
  if build/bin/kelmorant-cli --port "$port" state 2>/dev/null; then
    break
  fi
  [ "$attempt" -eq 20 ] && build/bin/kelmorant-cli --port "$port" state || true
  sleep 0.2
done

status=0
wait "$vm" || status=$?
echo "--- the VM's log"
cat "$log"
echo "The simulated VM ended with status $status."
exit "$status"
