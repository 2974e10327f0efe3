#!/usr/bin/env bash
# run.sh [BUILD_DIR] [RUNS]: reads one 15 MiB-attachment message with our reader, GMime 3 and
# Python's email package, each in a process of its own, and prints time (median, min, max,
# spread) and peak resident memory side by side.
# BUILD_DIR is a build with -DDZ_BUILD_BENCH=ON (Release recommended); default build/test, the
# normal build of scripts/test.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/test}
runs=${2:-7}
bench=$build/bench/mail_reader/bench_mail_reader
[[ -x $bench ]] || { echo "no $bench: configure with -DDZ_BUILD_BENCH=ON and build bench_mail_reader"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
export DZ_BENCH_MESSAGE=$work/message.eml
python3 "$here/make_message.py" "$DZ_BENCH_MESSAGE"

run_bench() {  # $1 = benchmark name
  "$bench" --benchmark_filter="^$1/" --benchmark_repetitions="$runs" --benchmark_format=json 2>/dev/null
}

ours=$(run_bench BM_OurReader)
if "$bench" --benchmark_list_tests | grep -q BM_GMime; then gmime=$(run_bench BM_GMime); else gmime=""; fi
python=$(python3 "$here/read_with_python.py" "$DZ_BENCH_MESSAGE" "$runs")

OURS=$ours GMIME=$gmime PYTHON=$python SIZE=$(stat -c %s "$DZ_BENCH_MESSAGE") python3 - <<'PY'
import json, os, statistics

def from_bench(text):
    if not text:
        return None
    runs = [b for b in json.loads(text)["benchmarks"] if b.get("run_type") == "iteration"]
    return [b["real_time"] / 1000.0 for b in runs], max(b["peak_MB"] for b in runs)

def from_python(text):
    data = json.loads(text)
    return data["seconds"], data["peak_bytes"] / 2**20

size = int(os.environ["SIZE"])
print(f"message: {size / 1e6:.1f} MB, attachment 15 MiB base64 in 76-character CR LF lines")
print(f"{'reader':<22}{'median s':>10}{'min s':>9}{'max s':>9}{'spread':>9}{'MB/s':>8}{'peak MB':>9}")
for name, result in (("ours", from_bench(os.environ["OURS"])),
                     ("GMime 3", from_bench(os.environ["GMIME"])),
                     ("Python email", from_python(os.environ["PYTHON"]))):
    if result is None:
        print(f"{name:<22}  (not built)")
        continue
    seconds, peak = result
    median = statistics.median(seconds)
    spread = (max(seconds) - min(seconds)) / median * 100
    print(f"{name:<22}{median:>10.3f}{min(seconds):>9.3f}{max(seconds):>9.3f}{spread:>8.1f}%"
          f"{size / median / 1e6:>8.0f}{peak:>9.1f}")
PY
