#!/usr/bin/env bash
# run-fuzzers.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR/fuzz, one after the other,
# and fails on the first finding. Undefined behaviour halts a target like a crash; an input that
# runs longer than 2 seconds is a finding too.
#
# Each folder fuzz/<folder>/ may hold two sets of inputs, shared by the targets of that folder:
#   regressions/  hostile shapes at the size limits of the parsers (deep folds, long runs of "=?",
#                 escapes); each target runs each of them once.
#   corpus/       small inputs that fuzzing starts from: each target then fuzzes for SECONDS,
#                 making inputs of at most the folder's length limit (below).
# Each target's speed is printed ("exec/s").
#
# With DZ_FUZZ_MERGE=1 the corpus is merged afresh after fuzzing (-set_cover_merge=1, the merge that
# picks a near-smallest set): from what it held and what the run found, each target keeps few inputs
# that together reach every edge of the code reached so far, and the folder's corpus becomes the
# union of what its targets keep. How often an edge ran is not kept apart (-use_counters=0): that
# variety would take several times the files, and fuzzing finds it again within seconds.
# Hand-made inputs (any file not named by its SHA-1) always stay.
set -euo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}abort_on_error=1"
shopt -s nullglob

# The longest input fuzzing makes. An address, a header text or a server's replies show their
# shapes within 1 KiB, a message with its parts within 4 KiB, a table with its blob file needs more;
# longer inputs only slow the search down (long shapes are the regression inputs' part).
max_len_of() {
  case $1 in
    mail_address | mail_header_text | mail_reply) echo 1024 ;;
    paradox) echo 32768 ;;
    *) echo 4096 ;;
  esac
}

is_generated() { [[ $(basename "$1") =~ ^[0-9a-f]{40}$ ]]; }

fail() {
  tail -n 60 "$1"
  echo "$2"
  exit 1
}

count=0
for folder in "$build"/fuzz/*/; do
  dir=$(basename "$folder")
  targets=()
  for exe in "$folder"fuzz_*; do [[ -x $exe && -f $exe ]] && targets+=("$exe"); done
  ((${#targets[@]})) || continue
  seeds="$root/fuzz/$dir/corpus"
  regressions=("$root/fuzz/$dir/regressions"/*)
  max_len=$(max_len_of "$dir")
  merged=$(mktemp -d)

  for exe in "${targets[@]}"; do
    name=$(basename "$exe")
    log="$build/fuzz-$name.log"
    : >"$log"
    if ((${#regressions[@]})); then
      echo "-- $name: ${#regressions[@]} regression inputs"
      "$exe" -timeout=2 -rss_limit_mb=2048 "${regressions[@]}" >>"$log" 2>&1 ||
        fail "$log" "fuzz target $name failed on a regression input"
    fi

    echo "-- $name for ${seconds}s (inputs up to $max_len bytes)"
    work=$(mktemp -d)
    [[ -d $seeds ]] && cp -r "$seeds"/. "$work"/
    "$exe" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=2 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-$name-" "$work" >>"$log" 2>&1 ||
      fail "$log" "fuzz target $name found a fault"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "   $name: ${runs:-?} runs, ${speed:-?} exec/s"

    if [[ ${DZ_FUZZ_MERGE:-0} == 1 ]]; then
      kept=$(mktemp -d)
      for file in "$seeds"/*; do
        if ! is_generated "$file"; then cp "$file" "$kept"/; fi
      done
      "$exe" -set_cover_merge=1 -use_counters=0 -max_len="$max_len" -rss_limit_mb=2048 -timeout=2 \
        "$kept" "$work" >>"$log" 2>&1 || fail "$log" "merging the corpus of $name failed"
      echo "   $name: keeps $(find "$kept" -type f | wc -l) inputs"
      cp -rn "$kept"/. "$merged"/
      rm -rf "$kept"
    fi
    rm -rf "$work"
    count=$((count + 1))
  done

  if [[ ${DZ_FUZZ_MERGE:-0} == 1 ]]; then
    mkdir -p "$seeds"
    before=$(find "$seeds" -type f | wc -l)
    for file in "$seeds"/*; do
      if is_generated "$file"; then rm "$file"; fi
    done
    cp -rn "$merged"/. "$seeds"/
    bytes=$(find "$seeds" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    echo "   corpus of $dir: $before -> $(find "$seeds" -type f | wc -l) files, $bytes bytes"
  fi
  rm -rf "$merged"
done
echo "fuzzing: $count targets ran clean"
