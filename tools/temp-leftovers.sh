# Sourced by tools/test.sh: checks that the run leaves nothing behind in the
# temporary folders. The run gets a temporary folder of its own (TMPDIR), so
# that everything found there at the end is the run's own; the test processes
# make theirs below it and remove them. Files that ignore TMPDIR land in /tmp:
# the JVM's performance data (hsperfdata_<user>/<pid>; the folder itself is
# the JVM's, shared by every VM of the user), its attach sockets
# (.java_pid<pid>) and fixed paths. Other processes of the machine write
# there too, so only the names this project and the JVM use are compared
# with a listing taken before the run. When the script ends, whatever was
# left is listed and fails the run.

leftovers_names=(kelmorant* km* kdc* agentcore_* configtest* simvm_* .java_pid* "hsperfdata_$(id -un)/*")

# The project's names now in /tmp, one a line, sorted.
leftovers_in_system_tmp() {
  (cd /tmp && shopt -s nullglob && for name in "${leftovers_names[@]}"; do
    for found in $name; do echo "/tmp/$found"; done
  done) | sort -u
}

leftovers_before=$(leftovers_in_system_tmp)
leftovers_run_tmp=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/kelmorant-run-XXXXXX")" && pwd -P)
export TMPDIR=$leftovers_run_tmp

leftovers_check() {
  local status=$? left
  left=$({ find "$leftovers_run_tmp" -mindepth 1 2>/dev/null | sort
           comm -13 <(echo "$leftovers_before") <(leftovers_in_system_tmp) | grep -vxF "$leftovers_run_tmp"
         } || true)
  if [ -n "$left" ]; then
    echo "The run left files in the temporary folders:" >&2
    echo "$left" >&2
    if [ "$status" -eq 0 ]; then status=1; fi
  fi
  rmdir "$leftovers_run_tmp" 2>/dev/null || true  # kept when something is left in it
  exit "$status"
}
trap leftovers_check EXIT
