#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on a copy of its seed
# corpus. Exits non-zero when a target crashes, hangs, leaks or breaks a property; the input
# that did it is left in build-fuzz/artifacts/.
#   fuzz/run.sh SECONDS [TARGET...]
# Needs clang++ and its fuzzer runtime (Debian: clang-14 and libclang-rt-14-dev).
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_config fuzz_loader)

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" cmake ninja-build clang libclang-rt-14-dev
build=${QELBAS_FUZZ_BUILD:-$root/build-fuzz}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQELBAS_FUZZ=ON \
  -DQELBAS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/artifacts"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  cp -n "$root/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true
  echo "== $t: ${seconds}s"
  # The loader needs inputs past 1,279 bytes to reach an image end, so inputs run to 8 KB.
  if ! "$build/fuzz/$t" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
       2>"$build/$t.log"; then
    echo "== $t FAILED, see $build/$t.log"
    tail -40 "$build/$t.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added|^Done" "$build/$t.log" || true
  fi
done
exit $status
