#!/usr/bin/env bash
# Installs what is missing, builds the core and runs it in console mode on the
# sample work directory (examples/workdir). End it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target kilnar_core
cd examples/workdir
exec "../../$build/core/kilnar_core" "$@"
