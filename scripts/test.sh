#!/usr/bin/env bash
# Installs what is missing, builds a normal and a sanitizer configuration, runs every test in both,
# checks the package, the launcher, the metadata and what a screen reader finds (check-package.sh),
# then builds the fuzz targets with clang and runs each briefly on its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
fuzz_seconds=${DZ_FUZZ_SECONDS:-15}

echo "== normal build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDZ_WERROR=ON -DDZ_BUILD_BENCH=ON
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs" | tee build/test/ctest.log

echo "== package, launcher, metadata and accessibility checks"
./scripts/check-package.sh build/test | tee build/test/package.log

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDZ_SANITIZE=ON -DDZ_BUILD_GUI=OFF
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs" | tee build/asan/ctest.log

echo "== fuzz targets (libFuzzer, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DDZ_BUILD_FUZZ=ON -DDZ_BUILD_GUI=OFF -DDZ_BUILD_TESTS=OFF
cmake --build build/fuzz -j"$jobs"
./scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds" | tee build/fuzz/fuzz.log

# One closing line over both test runs, the package checks and the fuzz targets (any failure has stopped the script).
tests=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' build/test/ctest.log build/asan/ctest.log | awk '{ s += $1 } END { print s + 0 }')
fuzzers=$(sed -n 's/^fuzzing: \([0-9]*\) targets ran clean$/\1/p' build/fuzz/fuzz.log)
package=$(sed -n 's/^package: \([0-9]*\) checks ran clean$/\1/p' build/test/package.log)
echo "$((tests + fuzzers + package)) passed, 0 failed"
