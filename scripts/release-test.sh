#!/usr/bin/env bash
# Runs the end-to-end suites against the release executables of both architectures (made by
# scripts/release.sh), with the test binary of the normal build (scripts/test.sh): the emulator's
# and the card executable's (through the port trap of the same architecture, and the i386 card
# executable through the 64-bit trap as well), and the reflash in an empty root.
set -euo pipefail
cd "$(dirname "$0")/.."
for f in build/qelbas_tests release/x86_64/QelBas_SPI release/i386/QelBas_SPI; do
  [ -e "$f" ] || { echo "release-test.sh: $f is missing (scripts/test.sh, scripts/release.sh)" >&2; exit 1; }
done
suites='^(EndToEnd|KeysEndToEnd|PacedEndToEnd|OneAtATime|PortTrapEndToEnd|CardExecutable|StaticRelease)\.'
for arch in x86_64 i386; do
  echo "== the end-to-end suites on release/$arch"
  QELBAS_TEST_EXE_DIR=release/$arch QELBAS_TEST_PROBE=build-release-$arch/porttrap_probe \
    ctest --test-dir build -R "$suites" -j2 --output-on-failure
done
echo "== the i386 card executable through the 64-bit port trap"
QELBAS_TEST_EXE_DIR=release/i386 QELBAS_TEST_PORTTRAP=release/x86_64/qelbas_porttrap \
  QELBAS_TEST_PROBE=build-release-i386/porttrap_probe \
  ctest --test-dir build -R '^PortTrapEndToEnd\.' -j2 --output-on-failure
