#!/usr/bin/env bash
# Runs the emulated-card benchmark and prints its table (modelled card time against the chips'
# own limits, port accesses per image byte, host CPU per modelled second), then the terminal
# benchmark (bytes sent for the screens of a run, against ncurses for the same screens), then the
# shipped static executables of both architectures (scripts/release.sh; made when missing)
# against this build's dynamic ones: sizes, and the time from start to the usage screen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake ninja-build g++ libbenchmark-dev libncurses-dev
cmake -S . -B build-bench -G Ninja -DQELBAS_BENCH=ON -DQELBAS_TESTS=OFF >/dev/null
cmake --build build-bench --target qelbas_bench qelbas_term_bench qelbas_start_bench qelbas_record_bench \
  QelBas_SPI QelBas_SPI_sim mkjic qelbas_porttrap
build-bench/bench/qelbas_bench "$@"
echo
build-bench/bench/qelbas_term_bench
echo
build-bench/bench/qelbas_record_bench

echo
[ -x release/x86_64/QelBas_SPI_sim ] && [ -x release/i386/QelBas_SPI_sim ] || scripts/release.sh >/dev/null
scripts/deps.sh binutils
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
kb() {  # the stripped size in KB
  strip -o "$tmp/s" "$1" && echo $(( ($(stat -c %s "$tmp/s") + 512) / 1024 ))
}
echo "| Build | QelBas_SPI (KB) | QelBas_SPI_sim (KB) | mkjic (KB) | qelbas_porttrap (KB) | Start to first output (ms) | Start to usage screen (ms) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for row in "dynamic x86-64 (build-bench)=build-bench" "static x86-64=release/x86_64" "static i386=release/i386"; do
  name=${row%%=*} dir=${row#*=}
  if times=$(build-bench/bench/qelbas_start_bench "$dir/QelBas_SPI_sim" 9 2>/dev/null); then
    read -r first usage <<<"$times"
  else
    rc=0
    "$dir/mkjic" >/dev/null 2>&1 || rc=$?
    if [ $rc -ne 126 ]; then
      echo "bench.sh: $dir/QelBas_SPI_sim showed no usage screen" >&2
      exit 1
    fi
    first="not run" usage="not run: the kernel runs no 32-bit programs"
  fi
  echo "| $name | $(kb "$dir/QelBas_SPI") | $(kb "$dir/QelBas_SPI_sim") | $(kb "$dir/mkjic") | $(kb "$dir/qelbas_porttrap") | $first | $usage |"
done
