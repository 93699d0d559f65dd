#!/usr/bin/env bash
# Runs the emulated-card benchmark and prints its table (modelled card time against the chips'
# own limits, port accesses per image byte, host CPU per modelled second).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake ninja-build g++ libbenchmark-dev
cmake -S . -B build-bench -G Ninja -DQELBAS_BENCH=ON -DQELBAS_TESTS=OFF >/dev/null
cmake --build build-bench --target qelbas_bench
build-bench/bench/qelbas_bench "$@"
