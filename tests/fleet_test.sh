#!/usr/bin/env bash
# The fleet example (examples/ansible) run by ansible-playbook against three emulated cards on
# this machine, each a folder of its own reached over the local connection, as a fleet of service
# PCs is updated: a blank flash (changed), a card already running the image's design (ok, its
# flash untouched), a stuck cell (failed, the run's log fetched to the controller). A second pass
# finds every good card up to date. Also checks the boot-time unit with systemd-analyze verify.
# Everything lives in one temporary folder, removed at the end; ansible's own files too.
# Usage: tests/fleet_test.sh BUILD_DIR   (ends with 77, a skip, where ansible cannot be installed)
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

if ! command -v ansible-playbook >/dev/null; then
  "$src/scripts/deps.sh" ansible-core >&2 || true
  if ! command -v ansible-playbook >/dev/null; then
    echo "SKIP: ansible-core cannot be installed here (scripts/deps.sh ansible-core failed)"
    exit 77
  fi
fi

tmp=$(mktemp -d /tmp/qelbas-fleet-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# --- the boot-time unit ------------------------------------------------------------------------
cmake --install "$build" --prefix "$tmp/prefix" --component tool >"$tmp/install.out"
unit=$tmp/prefix/share/qelbas-spi/qelbas-spi-update.service
[ -f "$unit" ] || fail "the install did not ship the unit"
grep -qx "ExecStart=$tmp/prefix/QelBas_SPI /COND /F /SURE /RESET" "$unit" ||
  fail "the unit does not run the installed tool: $(grep ExecStart "$unit")"
[ -f "$tmp/prefix/share/qelbas-spi/ansible/qelbas_update.yml" ] || fail "no playbook installed"
if [ -x "$tmp/prefix/QelBas_SPI" ] && command -v systemd-analyze >/dev/null; then
  # The manual page is checked with the install; here it is not on the manual path.
  out=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  ok "the unit passes systemd-analyze verify"
else
  echo "note: systemd-analyze or the card's executable is missing: the unit is not verified"
fi

# --- three cards ---------------------------------------------------------------------------------
export HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible-local \
  ANSIBLE_REMOTE_TEMP=$tmp/ansible-remote ANSIBLE_CONFIG=$tmp/ansible.cfg \
  ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME"
: >"$ANSIBLE_CONFIG"
"$build/mkjic" "$tmp/Base_3A.jic" --data 0x10100 >/dev/null
for card in blank current stuck; do
  mkdir "$tmp/$card"
  cp "$build/QelBas_SPI_sim" "$tmp/$card/"
done
# The card already running the design: programmed once before, by hand.
cp "$tmp/Base_3A.jic" "$tmp/current/"
printf '; Written by the fleet update: no image folder, the image next to the executable.\r\n""\r\n"Base_3A.jic"\r\n' \
  >"$tmp/current/QelBas_SPI.cfg"
(cd "$tmp/current" && ./QelBas_SPI_sim /F /SURE /RESET </dev/null >/dev/null) || fail "preparing the current card"
rm "$tmp/current/QelBas_SPI.log"
current_before=$(sha256sum <"$tmp/current/QelBas_Sim.flash")

cat >"$tmp/inventory.yml" <<EOF
qelbas:
  vars:
    ansible_connection: local
    qelbas_exe: QelBas_SPI_sim
    qelbas_image: $tmp/Base_3A.jic
    qelbas_fetch_dir: $tmp/fetched
  hosts:
    blank:
      qelbas_dir: $tmp/blank
    current:
      qelbas_dir: $tmp/current
    stuck:
      qelbas_dir: $tmp/stuck
      qelbas_environment: {QELBAS_SIM_FAULTS: "stuck=100"}
EOF

# Runs the playbook; prints "HOST ok changed failures" per host, from its recap.
play() {
  local status=0
  ansible-playbook -i "$tmp/inventory.yml" "$src/examples/ansible/qelbas_update.yml" \
    >"$tmp/play.out" 2>"$tmp/play.err" || status=$?
  sed -n 's/^\([a-z]*\) *: ok=\([0-9]*\) *changed=\([0-9]*\) .*failed=\([0-9]*\) .*/\1 \2 \3 \4/p' \
    "$tmp/play.out" | grep . ||
    fail "ansible-playbook (status $status): $(cat "$tmp/play.out" "$tmp/play.err")"
}
# The message the role failed a host with ("status N: ..."), from the playbook's output.
failure_message() {
  python3 - "$tmp/play.out" "$1" <<'EOF'
import json, sys
prefix = "fatal: [%s]: FAILED! => " % sys.argv[2]
for line in open(sys.argv[1]):
    if line.startswith(prefix):
        msg = json.loads(line[len(prefix):]).get("msg", "")
        if msg.startswith("status "):
            print(msg)
EOF
}

first=$(play)
echo "$first"
grep -q '^blank [0-9]* [1-9][0-9]* 0$' <<<"$first" || fail "the blank card was not reported changed: $(cat "$tmp/play.out")"
grep -q '^current [0-9]* 0 0$' <<<"$first" || fail "the current card was not reported ok: $(cat "$tmp/play.out")"
grep -q '^stuck [0-9]* [0-9]* 1$' <<<"$first" || fail "the stuck card was not reported failed: $(cat "$tmp/play.out")"
[ "$(sha256sum <"$tmp/current/QelBas_Sim.flash")" = "$current_before" ] ||
  fail "the current card's flash was written"
msg=$(failure_message stuck)
grep -q '^status 1: QelBas_SPI /F /COND /SURE /RESET: flash programming and verification found 1 error, fail, last reflash did not complete, card design 0xFF, image design 0x3A, image sha256 [0-9a-f]\{12\}, log QelBas_SPI.log; no bus reset: /RESET acts only after a passed /F$' <<<"$msg" ||
  fail "the stuck card's failure does not carry its result line: $msg"
grep -q '^> Data at Add 0x000100:' "$tmp/fetched/stuck/QelBas_SPI.log" ||
  fail "the stuck card's log was not fetched"
[ ! -e "$tmp/fetched/blank" ] && [ ! -e "$tmp/fetched/current" ] || fail "a good card's log was fetched"
ok "first pass: blank changed, current ok (flash untouched), stuck failed with its log fetched"

second=$(play)
grep -q '^blank [0-9]* 0 0$' <<<"$second" || fail "the programmed card was not found up to date: $second"
ok "second pass: the programmed card is up to date"
