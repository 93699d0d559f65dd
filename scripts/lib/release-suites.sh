# The end-to-end suites run against the release executables (sourced by scripts/release-test.sh
# and, inside the virtual PC, by scripts/lib/vm-guest.sh). Run from the source tree's top folder.

# The suites that run wherever the executables of an architecture run; the port-trap suites
# (PortTrapEndToEnd) and those on the machine's own ports (RealPorts) are named where they fit.
release_suites='EndToEnd|KeysEndToEnd|PacedEndToEnd|OneAtATime|CardExecutable|StaticRelease|NoTerminal|StartFiles'

# run_suites ARCH TRAP_ARCH REGEX [JOBS]: the test binary of the normal build on release/ARCH,
# with the port trap of release/TRAP_ARCH, for the suites whose names match REGEX, JOBS at a time
# (2 unless given).
run_suites() {
  local arch=$1 trap=$2 regex=$3 jobs=${4:-2}
  QELBAS_TEST_EXE_DIR=$PWD/release/$arch QELBAS_TEST_PORTTRAP=$PWD/release/$trap/qelbas_porttrap \
    QELBAS_TEST_PROBE=$PWD/build-release-$arch/porttrap_probe \
    ctest --test-dir build -R "^($regex)\." -j"$jobs" --output-on-failure
}
