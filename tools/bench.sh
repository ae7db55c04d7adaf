#!/usr/bin/env bash
# Builds the benchmarks in build/ and runs each group with its anchors in the
# same run, printing every ratio and whether its goal is met. The machine may
# be loaded: only ratios measured side by side mean anything.
#
#   tools/bench.sh            every group
#   tools/bench.sh classfile  only the named groups
#
# BENCH_BIN=DIR takes the benchmark binaries from DIR instead of build/bin
# (say, copies from an earlier commit, for a before-and-after comparison).
#
# A group is a function bench_group_NAME that measures and calls `ratio`; a
# new group only needs its function and its targets in BENCH_TARGETS_NAME.
set -euo pipefail
cd "$(dirname "$0")/.."

groups=(classfile cpu snapshot cpuviews cpusection heap heapdump)
if (($#)); then groups=("$@"); fi

JDK17_HOME=${JDK17_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
ASM_JAR=${ASM_JAR:-/usr/share/java/asm.jar}
JDK25_HOME=${JDK25_HOME:-}
if [ -z "$JDK25_HOME" ]; then
  for home in /usr/lib/jvm/*25*; do
    if [ -x "$home/bin/javac" ]; then JDK25_HOME=$home; break; fi
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmorant-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

unmet=0

# ratio NAME VALUE ANCHOR_VALUE GOAL: VALUE/ANCHOR_VALUE against a minimum.
ratio() {
  local name=$1 ours=$2 anchor=$3 goal=$4
  awk -v n="$name" -v o="$ours" -v a="$anchor" -v g="$goal" 'BEGIN {
    r = o / a
    printf "%-58s %7.3f (goal >= %.2f) %s\n", n, r, g, (r >= g ? "met" : "NOT MET")
    exit (r >= g ? 0 : 1)
  }' || unmet=$((unmet + 1))
}

skip() { printf "%-58s skipped: %s\n" "$1" "$2"; }

# at_most NAME VALUE LIMIT: a time or a ratio to an anchor against a maximum.
at_most() {
  local name=$1 value=$2 limit=$3
  awk -v n="$name" -v v="$value" -v g="$limit" 'BEGIN {
    printf "%-58s %7.3f (goal <= %.2f) %s\n", n, v, g, (v <= g ? "met" : "NOT MET")
    exit (v <= g ? 0 : 1)
  }' || unmet=$((unmet + 1))
}

# reported NAME VALUE NOTE: a figure whose goal lies elsewhere; not counted.
reported() { awk -v n="$1" -v v="$2" -v t="$3" 'BEGIN { printf "%-58s %7.3f (%s)\n", n, v, t }'; }

# The median over three repetitions of one counter of a benchmark (JSON
# output: a "name" line, then its counters one a line).
gbench_counter() {
  local binary=$1 name=$2 counter=$3
  "$binary" --benchmark_filter="^${name}\$" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    awk -v want="\"${name}_median\"," -v key="\"${counter}\":" '
      $1 == "\"name\":" { current = $2 }
      current == want && $1 == key { sub(/,$/, "", $2); printf "%.6f", $2; exit }'
}

# Bytes (or with a third argument "items", items) per second of one
# benchmark: the median of its repetitions.
gbench_rate() {
  local binary=$1 name=$2 column=6
  if [ "${3:-}" = items ]; then column=7; fi
  "$binary" --benchmark_filter="^${name}\$" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, -v want="\"${name}_median\"" -v col="$column" '$1 == want { print $col }'
}

# Median wall-clock seconds of three runs of a command.
median_seconds() {
  local times=()
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    if ! "$@" >/dev/null 2>&1; then
      echo "failed: $*" >&2
      return 1
    fi
    end=$(date +%s%N)
    times+=("$(((end - start) / 1000))")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p | awk '{ printf "%.6f", $1 / 1e6 }'
}

# CPU nanoseconds per iteration of one benchmark: the median of its repetitions.
gbench_ns() {
  local binary=$1 name=$2
  "$binary" --benchmark_filter="^${name}\$" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, -v want="\"${name}_median\"" '$1 == want { print $4 }'
}

mbps() { awk -v b="$1" 'BEGIN { printf "%.1f MB/s", b / 1e6 }'; }

# ---------------------------------------------------------------- classfile

BENCH_TARGETS_classfile=(classfile_bench classfile_bytecode_bench classfile-tool)

ensure_asm() {
  [ -f "$ASM_JAR" ] && return 0
  echo "ASM not found at $ASM_JAR; installing Debian's libasm-java"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  $sudo apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends libasm-java >/dev/null
}

bench_group_classfile() {
  local bin=${BENCH_BIN:-build/bin} anchors=$work/anchors classes=$work/jdk-classes
  ensure_asm
  "$JDK17_HOME/bin/jimage" -J-XX:-UsePerfData extract --dir "$classes" "$JDK17_HOME/lib/modules"
  export KELMORANT_CLASS_CORPUS=$classes

  mkdir -p "$anchors/17"
  "$JDK17_HOME/bin/javac" -J-XX:-UsePerfData -d "$anchors/17" -cp "$ASM_JAR" \
    bench/anchors/AnchorCorpus.java bench/anchors/AsmCopyAnchor.java bench/anchors/AsmInsertNopsAnchor.java
  local java17=("$JDK17_HOME/bin/java" -XX:-UsePerfData -cp "$anchors/17:$ASM_JAR")
  local java25=()
  if [ -n "$JDK25_HOME" ]; then
    mkdir -p "$anchors/25"
    "$JDK25_HOME/bin/javac" -J-XX:-UsePerfData -d "$anchors/25" \
      bench/anchors/AnchorCorpus.java bench/anchors/JdkIdentityAnchor.java
    java25=("$JDK25_HOME/bin/java" -XX:-UsePerfData -cp "$anchors/25")
  fi

  local ours_rw ours_nops asm_copy asm_nops jdk=""
  ours_rw=$(gbench_rate "$bin/classfile_bench" BM_TwoStageReadAndWrite)
  ours_nops=$(gbench_rate "$bin/classfile_bytecode_bench" BM_InsertNopsAndWrite)
  asm_copy=$("${java17[@]}" AsmCopyAnchor warm "$classes" | awk '$1 == "bytes_per_second" { print $2 }')
  asm_nops=$("${java17[@]}" AsmInsertNopsAnchor warm "$classes" | awk '$1 == "bytes_per_second" { print $2 }')
  if ((${#java25[@]})); then
    jdk=$("${java25[@]}" JdkIdentityAnchor warm "$classes" | awk '$1 == "bytes_per_second" { print $2 }')
  fi
  echo "two-stage read and write, warm: $(mbps "$ours_rw"); ASM copy mode $(mbps "$asm_copy")${jdk:+; JDK 25 API $(mbps "$jdk")}"
  echo "insert-nops, warm: $(mbps "$ours_nops"); ASM $(mbps "$asm_nops")"
  ratio "classfile two-stage warm / ASM copy mode" "$ours_rw" "$asm_copy" 1
  ratio "classfile insert-nops warm / ASM insert-nops" "$ours_nops" "$asm_nops" 1
  if [ -n "$jdk" ]; then
    ratio "classfile two-stage warm / JDK 25 API identity" "$ours_rw" "$jdk" 0.5
    local ours_s jdk_s
    ours_s=$(median_seconds "$bin/classfile-tool" roundtrip "$classes")
    jdk_s=$(median_seconds "${java25[@]}" JdkIdentityAnchor once "$classes")
    echo "whole process over the image: classfile-tool roundtrip ${ours_s} s; JDK 25 identity transform ${jdk_s} s"
    # Faster means a higher speed, so the anchor's time comes first.
    ratio "classfile roundtrip process speed / JDK 25 process" "$jdk_s" "$ours_s" 1
  else
    skip "classfile two-stage warm / JDK 25 API identity" "no JDK 25 in /usr/lib/jvm"
    skip "classfile roundtrip process speed / JDK 25 process" "no JDK 25 in /usr/lib/jvm"
  fi
}

# ---------------------------------------------------------------- snapshot

BENCH_TARGETS_snapshot=(snapshot_write_bench)

bench_group_snapshot() {
  local bin=${BENCH_BIN:-build/bin} line snapshot gz
  line=$("$bin/snapshot_write_bench" 2>/dev/null | grep BM_SnapshotAgainstGzwrite)
  snapshot=$(echo "$line" | tr ' ' '\n' | awk -F= '$1 == "snapshot_ms" { print $2 }')
  gz=$(echo "$line" | tr ' ' '\n' | awk -F= '$1 == "gzwrite_ms" { print $2 }')
  echo "gzip snapshot of 20,000 classes x 10 methods: ${snapshot} ms; gzwrite of its stream bytes ${gz} ms"
  at_most "snapshot write / gzwrite of the same bytes" "$(awk -v a="$snapshot" -v b="$gz" 'BEGIN { print a / b }')" 1.15
}

# ---------------------------------------------------------------- heapdump

BENCH_TARGETS_heapdump=(heapdump_bench)

bench_group_heapdump() {
  local bin=${BENCH_BIN:-build/bin} ours floor
  ours=$(gbench_rate "$bin/heapdump_bench" BM_RewriteLevelTwoBuffer/real_time)
  floor=$(gbench_rate "$bin/heapdump_bench" BM_CopyAndWriteFloor/real_time)
  echo "level-2 dump rewrite: $(mbps "$ours"); memcpy plus file write: $(mbps "$floor")"
  # At most 2.5 times the floor's time: at least 0.4 of its speed.
  ratio "heap-dump rewrite speed / memcpy and write floor" "$ours" "$floor" 0.4
}

# ---------------------------------------------------------------- cpuviews

BENCH_TARGETS_cpuviews=(cpuviews_hotspot_graph_bench)

# Commands 42 and 50 on the merged tree of 1,000,000 nodes: under 100 ms per
# answer and at most four times the walk of the same tree that is their anchor.
bench_group_cpuviews() {
  local bin=${BENCH_BIN:-build/bin} command ms anchor
  for command in 42 50; do
    ms=$(gbench_counter "$bin/cpuviews_hotspot_graph_bench" "BM_View/command:$command" answer_ms)
    anchor=$(gbench_counter "$bin/cpuviews_hotspot_graph_bench" "BM_View/command:$command" anchor_ms)
    echo "command $command: $ms ms per answer; anchor walk $anchor ms"
    at_most "command $command ms per answer" "$ms" 100
    at_most "command $command answer / anchor walk" "$(awk -v a="$ms" -v b="$anchor" 'BEGIN { print a / b }')" 4
  done
}

# ---------------------------------------------------------------- cpusection

BENCH_TARGETS_cpusection=(snapshot_cpu_section_bench)

# The CPU section written into a gzip file against zlib's deflate of the same
# bytes (the goal of the whole snapshot write belongs with the snapshot
# writer's own figures), and the snapshot loaded back, merged and swapped out.
bench_group_cpusection() {
  local bin=${BENCH_BIN:-build/bin} out
  out=$("$bin/snapshot_cpu_section_bench" --benchmark_format=json 2>/dev/null)
  local write anchor load inflate
  write=$(echo "$out" | awk '$1 == "\"write_ms\":" { sub(/,$/, "", $2); print $2 }')
  anchor=$(echo "$out" | awk '/"name": "BM_WriteCpuSection/ { w = 1 } /"name": "BM_LoadCpuSection/ { w = 0 }
    w && $1 == "\"anchor_ms\":" { sub(/,$/, "", $2); print $2 }')
  load=$(echo "$out" | awk '$1 == "\"load_ms\":" { sub(/,$/, "", $2); print $2 }')
  inflate=$(echo "$out" | awk '/"name": "BM_LoadCpuSection/ { l = 1 } l && $1 == "\"anchor_ms\":" { sub(/,$/, "", $2); print $2 }')
  printf "CPU section write %.1f ms, zlib deflate of its bytes %.1f ms; load %.1f ms, inflate %.1f ms\n" \
    "$write" "$anchor" "$load" "$inflate"
  reported "CPU section gzip write / zlib deflate" "$(awk -v a="$write" -v b="$anchor" 'BEGIN { print a / b }')" \
    "goal <= 1.15 is the whole snapshot write's"
  reported "CPU section load (merge, swap-out) / inflate" "$(awk -v a="$load" -v b="$inflate" 'BEGIN { print a / b }')" \
    "timed only"
}

# ---------------------------------------------------------------- cpu

BENCH_TARGETS_cpu=(cpu_method_event_bench classreg_bench)

# One method entry plus exit at most twice the floor (two agent-clock reads
# and one child look-up, same binary, same number of threads), and method-id
# resolution at a million ids within 20 ns.
bench_group_cpu() {
  local bin=${BENCH_BIN:-build/bin} events=${BENCH_BIN:-build/bin}/cpu_method_event_bench
  local floor ours suffix label
  for threads in 1 4 16; do
    suffix=""
    if ((threads > 1)); then suffix="/threads:$threads"; fi
    floor=$(gbench_ns "$events" "BM_Floor$suffix")
    local cases=("BM_EntryExitPair/10$suffix")
    if ((threads == 1)); then
      cases+=(BM_EntryExitPair/100 BM_EntryExitPair/1000 BM_EntryExitPairOldestOf512)
    fi
    for name in "${cases[@]}"; do
      ours=$(gbench_ns "$events" "$name")
      label="${name#BM_}"
      echo "$label: ${ours} ns; floor${suffix:+ $suffix} ${floor} ns"
      # At most twice the floor: the floor's time comes first.
      ratio "cpu floor / $label" "$floor" "$ours" 0.5
    done
  done
  local resolve
  resolve=$(gbench_ns "$bin/classreg_bench" BM_ResolveKnownMethodId/1000000)
  echo "method-id resolution at 1,000,000 ids: ${resolve} ns"
  ratio "cpu 20 ns / method-id resolution at 1,000,000 ids" 20 "$resolve" 1
}

# ---------------------------------------------------------------- heap

BENCH_TARGETS_heap=(heap_object_table_bench heap_alloc_event_bench heap_alloc_views_bench)

# Column COLUMN (6 bytes, 7 items per second, 11 the first counter, 4 CPU
# time) of benchmark NAME's median in a CSV run.
csv_median() {
  awk -F, -v want="\"${2}_median\"" -v col="$3" '$1 == want { print $col }' <<<"$1"
}

bench_group_heap() {
  local bin=${BENCH_BIN:-build/bin} csv table anchor allocs type1 type2
  # The table and its anchor interleaved, so that a change of the machine's
  # load meets both alike.
  csv=$("$bin/heap_object_table_bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
  table=$(csv_median "$csv" BM_ObjectTable 7)
  anchor=$(csv_median "$csv" BM_UnorderedMapAnchor 7)
  allocs=$(csv_median "$csv" BM_ObjectTable 11)
  echo "object table put and remove: $table records/s; unordered_map with reserve $anchor records/s;" \
    "heap allocations per record $allocs"
  ratio "object table records / unordered_map with reserve" "$table" "$anchor" 2
  ratio "object table heap allocations per record == 0" "$(awk -v a="$allocs" 'BEGIN { print (a == 0) }')" 1 1
  # One recording type per process: the heap part is the process's own.
  type1=$(gbench_rate "$bin/heap_alloc_event_bench" "BM_AllocationEvent/type:1" items)
  type2=$(gbench_rate "$bin/heap_alloc_event_bench" "BM_AllocationEvent/type:2" items)
  echo "allocation event and free, stack depth 10: type 1 $type1/s, type 2 $type2/s;" \
    "the bare table $table/s (reported, no goal)"
  awk -v a="$type1" -v b="$type2" -v t="$table" \
    'BEGIN { printf "%-58s %7.3f\n%-58s %7.3f\n", "alloc event type 1 / bare table", a / t, "alloc event type 2 / bare table", b / t }'
  csv=$("$bin/heap_alloc_views_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null)
  local view name
  for view in "BM_AllocationTree/type:1:command 24, type 1 (on-demand build)" \
    "BM_AllocationTree/type:2:command 24, type 2" "BM_AllocationHotspots:command 51" "BM_HeapUsage:command 3"; do
    name=${view%%:command*}
    at_most "${view#"$name":} ms over 1,000,000 objects" "$(csv_median "$csv" "$name" 4)" 100
  done
}

# ---------------------------------------------------------------- main

if [ ! -f build/build.ninja ]; then cmake -S . -B build -G Ninja >/dev/null; fi
targets=()
for group in "${groups[@]}"; do
  if ! declare -F "bench_group_$group" >/dev/null; then
    echo "unknown benchmark group: $group" >&2
    exit 2
  fi
  declare -n group_targets="BENCH_TARGETS_$group"
  targets+=("${group_targets[@]}")
  unset -n group_targets
done
cmake --build build --target "${targets[@]}" -j "${BENCH_JOBS:-6}" >/dev/null

for group in "${groups[@]}"; do
  echo "== $group"
  "bench_group_$group"
done
echo "goals not met: $unmet"
