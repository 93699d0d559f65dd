#!/usr/bin/env bash
# Runs the end-to-end suites against the release executables of both architectures (made by
# scripts/release.sh), with the test binary of the normal build (scripts/test.sh): the emulator's
# and the card executable's (through the port trap of the same architecture, and the i386 card
# executable through the 64-bit trap as well), and the reflash in an empty root.
#
# A kernel that runs no 32-bit programs (some virtual machines run no 32-bit user code at all)
# gets the i386 executables through qemu's user-mode emulator, registered for this run only; the
# i386 port-trap suites are then left out, saying so: a traced emulated program is the emulator.
set -euo pipefail
cd "$(dirname "$0")/.."
for f in build/qelbas_tests release/x86_64/QelBas_SPI release/i386/QelBas_SPI; do
  [ -e "$f" ] || { echo "release-test.sh: $f is missing (scripts/test.sh, scripts/release.sh)" >&2; exit 1; }
done
suites='EndToEnd|KeysEndToEnd|PacedEndToEnd|OneAtATime|CardExecutable|StaticRelease|NoTerminal|StartFiles'
run() {  # ARCH [TRAP_ARCH] REGEX: the suites on release/ARCH
  local arch=$1 trap=$2 regex=$3
  QELBAS_TEST_EXE_DIR=$PWD/release/$arch QELBAS_TEST_PORTTRAP=$PWD/release/$trap/qelbas_porttrap \
    QELBAS_TEST_PROBE=$PWD/build-release-$arch/porttrap_probe \
    ctest --test-dir build -R "^($regex)\." -j2 --output-on-failure
}

echo "== the end-to-end suites on release/x86_64"
run x86_64 x86_64 "$suites|PortTrapEndToEnd"

binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qelbas-i386
# Whether 32-bit programs run on this kernel itself, not through an emulator registered for them.
native32() {
  local e
  for e in "$binfmt"/*; do
    [ -f "$e" ] && grep -q '^enabled' "$e" && grep -q 'qemu-i386' "$e" && return 1
  done
  release/i386/mkjic >/dev/null 2>&1 || [ $? -ne 126 ]
}
if native32; then
  echo "== the end-to-end suites on release/i386"
  run i386 i386 "$suites|PortTrapEndToEnd"
  echo "== the i386 card executable through the 64-bit port trap"
  run i386 x86_64 PortTrapEndToEnd
else
  echo "== this kernel runs no 32-bit programs: release/i386 runs through qemu-i386-static"
  scripts/deps.sh qemu-user-static
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
  [ -e "$entry" ] && echo -1 >"$entry"
  # i386 ELF executables; F: the emulator is opened now, so that it serves in an empty root too.
  printf '%s' ':qelbas-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' >"$binfmt/register"
  trap 'echo -1 >"$entry"' EXIT
  echo "== the end-to-end suites on release/i386 (emulated; the port-trap suites need a kernel that runs 32-bit programs)"
  run i386 i386 "$suites"
fi
