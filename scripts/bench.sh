#!/usr/bin/env bash
# Runs the emulated-card benchmark and prints its table (modelled card time against the chips'
# own limits, port accesses per image byte, host CPU per modelled second), then the terminal
# benchmark (bytes sent for the screens of a run, against ncurses for the same screens).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake ninja-build g++ libbenchmark-dev libncurses-dev
cmake -S . -B build-bench -G Ninja -DQELBAS_BENCH=ON -DQELBAS_TESTS=OFF >/dev/null
cmake --build build-bench --target qelbas_bench qelbas_term_bench
build-bench/bench/qelbas_bench "$@"
echo
build-bench/bench/qelbas_term_bench
