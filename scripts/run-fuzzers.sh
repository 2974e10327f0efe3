#!/usr/bin/env bash
# run-fuzzers.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR/fuzz for SECONDS each, one
# after the other, starting from its corpus fuzz/<folder>/corpus, and fails on the first finding.
# Undefined behaviour halts the run like a crash. Each target's speed is printed ("exec/s").
# With DZ_FUZZ_MERGE=1 the inputs that found new coverage are merged (-merge=1) into the corpus in
# the source tree, so that coverage grows from run to run; files already there are kept.
set -euo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}abort_on_error=1"
shopt -s nullglob
count=0
for exe in "$build"/fuzz/*/fuzz_*; do
  [[ -x $exe && -f $exe ]] || continue
  name=$(basename "$exe")
  dir=$(basename "$(dirname "$exe")")
  seeds="$root/fuzz/$dir/corpus"
  work=$(mktemp -d)
  [[ -d $seeds ]] && cp -r "$seeds"/. "$work"/
  echo "-- $name for ${seconds}s"
  log="$build/fuzz-$name.log"
  "$exe" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-$name-" "$work" 2>"$log" ||
    { tail -n 60 "$log"; echo "fuzz target $name found a fault"; exit 1; }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "   $name: ${runs:-?} runs, ${speed:-?} exec/s"
  if [[ ${DZ_FUZZ_MERGE:-0} == 1 ]]; then
    mkdir -p "$seeds"
    before=$(find "$seeds" -type f | wc -l)
    "$exe" -merge=1 -max_len=65536 -rss_limit_mb=2048 -timeout=10 "$seeds" "$work" 2>>"$log" ||
      { tail -n 30 "$log"; echo "merging the corpus of $name failed"; exit 1; }
    echo "   $name: corpus $before -> $(find "$seeds" -type f | wc -l) files"
  fi
  rm -rf "$work"
  count=$((count + 1))
done
echo "fuzzing: $count targets ran clean"
