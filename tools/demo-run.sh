#!/usr/bin/env bash
# The demo on a build that exists: the agent in the simulated VM with the demo
# workload and its Java sampler (telemetry every 100 ms), and the
# command-line front end that sets full instrumentation, switches CPU
# recording on, waits while the workload runs and prints the invocation tree,
# the allocation hot spots, the telemetry, each thread's state changes and a
# thread dump. The VM waits for the front end at start-up; the front
# end's parameters release it. The host then holds the workload until the
# front end has switched CPU recording on (this script passes that on as
# SIGUSR1), so the tree holds every call of the workload, from the first, in
# every run. The VM shuts down once the workload's time is up.
#
#   tools/demo-run.sh [BUILD_DIR]      (default: build)
#
# KELMORANT_DEMO_PORT (default 8849) and KELMORANT_DEMO_RECORD_SECONDS
# (default 3) adjust it.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
port="${KELMORANT_DEMO_PORT:-8849}"            # the agent's default port
record="${KELMORANT_DEMO_RECORD_SECONDS:-3}"   # how long CPU recording runs
seconds=$((record + 3))                        # the workload's run, from its release
log="$(mktemp)"
config="$(mktemp)"
vm=""
cleanup() {
  # A front end that failed early leaves the VM running: end it.
  if [ -n "$vm" ] && kill -0 "$vm" 2>/dev/null; then kill "$vm" 2>/dev/null || true; fi
  rm -f "$log" "$config"
}
trap cleanup EXIT
# Full instrumentation (the VM's method events) and elapsed times.
cat >"$config" <<'XML'
<config><session id="1" instrumentationType="2" timeType="1"/></config>
XML

echo "Starting the demo workload with the agent on port $port for $seconds seconds."
"$build/bin/simvm" --agent "$build/libkelmorant.jnilib" --options "port=$port" \
  --workload demo --seconds "$seconds" --hold-workload --java-sampler 100 >"$log" 2>&1 &
vm=$!

# Passes the front end's output on; its answer to record-cpu on comes once the
# agent has switched recording on, and only then is the held workload let go.
release_workload() {
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [ "$line" = "CPU recording on" ]; then kill -USR1 "$vm" 2>/dev/null || true; fi
  done
}

echo "--- kelmorant-cli set-parameters, record-alloc on, record-cpu on, sleep $record, tree, alloc-hotspots," \
  "telemetry, thread-history, thread-dump --now"
# One connection throughout: the agent drops what it recorded when the front
# end disconnects. The agent may still be opening its port, so the front end
# tries to connect for a while.
cli_status=0
"$build/bin/kelmorant-cli" --port "$port" --retry 20 \
  set-parameters "$config" record-alloc on record-cpu on sleep "$record" tree alloc-hotspots \
  telemetry thread-history thread-dump --now | release_workload ||
  cli_status=$?

status=0
if [ "$cli_status" -ne 0 ]; then
  kill "$vm" 2>/dev/null || true
fi
wait "$vm" || status=$?
vm=""
echo "--- the VM's log"
cat "$log"
echo "The simulated VM ended with status $status."
if [ "$cli_status" -ne 0 ]; then
  echo "The front end failed with status $cli_status."
  exit "$cli_status"
fi
exit "$status"
