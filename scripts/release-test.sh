#!/usr/bin/env bash
# Runs the end-to-end suites against the release executables of both architectures (made by
# scripts/release.sh), with the test binary of the normal build (scripts/test.sh): the emulator's
# and the card executable's (through the port trap of the same architecture, and the i386 card
# executable through the 64-bit trap as well), and the reflash in an empty root.
#
# A kernel that runs no 32-bit programs (some virtual machines run no 32-bit user code at all)
# gets the i386 executables through qemu's user-mode emulator, registered for this run only; the
# i386 port-trap suites are left out there (a traced emulated program is the emulator) and run
# in a virtual PC instead (scripts/vm-test.sh), with the card executables on real ports and the
# capability grant, which no machine's own ports may be used for.
#   scripts/release-test.sh        the virtual PC only where the kernel runs no 32-bit programs
#   scripts/release-test.sh --vm   the virtual PC in any case (so does QELBAS_VM=1)
set -euo pipefail
cd "$(dirname "$0")/.."
vm=${QELBAS_VM:-0}
for arg in "$@"; do
  case $arg in
    --vm) vm=1 ;;
    *) echo "usage: scripts/release-test.sh [--vm]" >&2; exit 2 ;;
  esac
done
for f in build/qelbas_tests release/x86_64/QelBas_SPI release/i386/QelBas_SPI; do
  [ -e "$f" ] || { echo "release-test.sh: $f is missing (scripts/test.sh, scripts/release.sh)" >&2; exit 1; }
done
source scripts/lib/release-suites.sh
suites=$release_suites
run() { run_suites "$@"; }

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
  echo "== the end-to-end suites on release/i386 (emulated; the port-trap suites run in the virtual PC)"
  run i386 i386 "$suites"
  vm=1
fi
if [ "$vm" = 1 ]; then
  echo "== the virtual PC: the i386 port trap, the real ports and the capability grant"
  scripts/vm-test.sh
fi
