#!/usr/bin/env bash
# run-fuzzers.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR/fuzz for SECONDS each,
# starting from its seed corpus fuzz/<target>/corpus when there is one. Fails on the first finding.
set -euo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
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
  "$exe" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/fuzz-$name-" "$work" 2>"$build/fuzz-$name.log" ||
    { tail -n 60 "$build/fuzz-$name.log"; echo "fuzz target $name found a fault"; exit 1; }
  rm -rf "$work"
  count=$((count + 1))
done
echo "fuzzing: $count targets ran clean"
