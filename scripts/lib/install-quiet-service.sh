#!/usr/bin/env bash
# Installs a Debian package that brings a system service (openssh-server) without leaving that
# service started or enabled: the tests use its programs, never the machine's own service.
#   install-quiet-service.sh PACKAGE UNIT...
# Nothing happens where the package is already installed (its service is the machine's
# business). Otherwise a policy-rc.d that refuses every start is in place during the install
# (unless the machine has one of its own), and the units the package enabled are disabled again
# afterwards: they were not enabled before, since the package was not there. Works with and
# without systemd.
set -euo pipefail
pkg=$1
shift
dpkg -s "$pkg" >/dev/null 2>&1 && exit 0
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
policy=/usr/sbin/policy-rc.d
made_policy=
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Made by the test command while it installs %s: no service starts.\nexit 101\n' \
    "$pkg" | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 0755 "$policy"
  made_policy=1
fi
cleanup() { [ -z "$made_policy" ] || $SUDO rm -f "$policy"; }
trap cleanup EXIT
"$(dirname "$0")/../deps.sh" "$pkg"
for unit in "$@"; do
  if command -v systemctl >/dev/null; then
    # Only the links are removed: with systemd not running (a container) this still works.
    $SUDO systemctl disable --quiet "$unit" 2>/dev/null || true
    [ -d /run/systemd/system ] && { $SUDO systemctl stop "$unit" 2>/dev/null || true; }
  fi
  name=${unit%.service}
  if [ -e "/etc/init.d/$name" ] && command -v update-rc.d >/dev/null; then
    $SUDO update-rc.d "$name" disable >/dev/null 2>&1 || true
    # The machine's own policy may have let it start.
    if [ -z "$made_policy" ] && [ ! -d /run/systemd/system ]; then
      $SUDO "/etc/init.d/$name" stop >/dev/null 2>&1 || true
    fi
  fi
done
