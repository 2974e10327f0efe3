#!/usr/bin/env bash
# Installs what is missing, builds the desktop program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDZ_BUILD_TESTS=OFF
cmake --build build/release --target direzavuzedidoz
exec build/release/src/app/direzavuzedidoz
