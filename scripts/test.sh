#!/usr/bin/env bash
# Builds the tool, its emulator and its tests, and runs every test.
#   scripts/test.sh             the normal build, warnings as errors
#   scripts/test.sh --sanitize  the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
# Every package a test needs, installed here before any test starts: no test installs one (two
# tests installing at once would race for the package lock). A later need is one more entry.
test_packages=(
  cmake ninja-build g++ libgtest-dev libgmock-dev tmux dpkg-dev file groff-base libcap2-bin lintian
  ansible-core  # the fleet example's playbook
  ansible-lint  # the fleet role held to the production profile
)
scripts/deps.sh "${test_packages[@]}"
# The fleet test runs an sshd of its own on the loopback address: the package is installed with
# its service neither started nor enabled, so the machine is left without an SSH server it did
# not have.
scripts/lib/install-quiet-service.sh openssh-server ssh.service ssh.socket
build=build
flags=(-DQELBAS_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DQELBAS_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build"
# The real promtool and node_exporter for the card's state tests, unpacked, never installed.
scripts/monitoring-tools.sh "$build"
ctest --test-dir "$build" --output-on-failure -j2
