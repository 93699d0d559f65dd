#!/usr/bin/env bash
# The fleet example (examples/ansible) run by ansible-playbook against emulated cards on this
# machine, each a folder of its own laid out as a service PC's tool folder (sticky and setgid,
# the tool's files root's), as a fleet of service PCs is updated: a blank flash (changed), a card
# already running the image's design (ok, its flash untouched), a stuck cell (failed with its
# result line, the run's log fetched to the controller). A second pass finds every good card up
# to date.
#
#   tests/fleet_test.sh BUILD_DIR ssh       over SSH as Ansible connects by default (the remote
#       command gets a pseudo-terminal, no pipelining), to an sshd of the test's own on the
#       loopback address. In the second pass one more card is reached through a relay that the
#       test stops during that card's write: the card finishes its write and verification, and
#       a card programmed meanwhile over its own link is not affected.
#   tests/fleet_test.sh BUILD_DIR terminal  over the local connection, started at a terminal (a
#       tmux pane) as a person types it; nothing is drawn on that terminal. Also checks the
#       boot-time unit.
#   tests/fleet_test.sh BUILD_DIR local     the same without a terminal (what the pane runs)
#
# Everything lives in one temporary folder, removed at the end; ansible's own files too. Ends
# with 77, a skip, only where ansible cannot be installed. Every wait polls for what it awaits
# and gives up after its bound, stretched by QELBAS_TEST_TIMEOUT_FACTOR. QELBAS_KEEP_FLEET=1
# keeps the folder (its path is in the cards' logs) for a look after a failure.
set -euo pipefail
build=$(cd "$1" && pwd)
mode=${2:-ssh}
src=$(cd "$(dirname "$0")/.." && pwd)
self=$src/tests/fleet_test.sh
. "$src/scripts/lib/check.sh"

# bound SECONDS: the seconds stretched by QELBAS_TEST_TIMEOUT_FACTOR (never shortened).
bound() {
  awk -v s="$1" -v f="${QELBAS_TEST_TIMEOUT_FACTOR:-1}" \
    'BEGIN { v = s * (f + 0); if (v < s) v = s; printf "%d\n", v }'
}
# wait_for SECONDS TEST...: polls until TEST succeeds; false past the bound.
wait_for() {
  local limit=$(($(date +%s) + $(bound "$1")))
  shift
  until "$@"; do
    [ "$(date +%s)" -ge "$limit" ] && return 1
    sleep 0.1
  done
}

# The test command installs it before the tests start; a test never installs a package.
if ! command -v ansible-playbook >/dev/null; then
  echo "SKIP: ansible-core is not installed (scripts/test.sh installs it)"
  exit 77
fi

tmp=$(mktemp -d /tmp/qelbas-fleet-XXXXXX)
sshd_pid='' relay_pid='' made_run_sshd='' tmux_used=''
cleanup() {
  local s
  # Ansible keeps a master connection per host for a while; ended here, with our sshd.
  for s in "$tmp"/home/.ansible/cp/*; do
    [ -S "$s" ] && ssh -o ControlPath="$s" -O exit qelbas >/dev/null 2>&1
  done
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  fi
  [ -n "$made_run_sshd" ] && rmdir /run/sshd 2>/dev/null
  [ -n "$tmux_used" ] && tmux_stop
  [ -n "${QELBAS_KEEP_FLEET:-}" ] || rm -rf "$tmp"
}
trap 'cleanup || true' EXIT

# --- the role held to ansible-lint's production profile, offline ------------------------------------
if [ "$mode" = lint ]; then
  if ! command -v ansible-lint >/dev/null; then
    echo "SKIP: ansible-lint is not installed (scripts/test.sh installs it)"
    exit 77
  fi
  # A copy, so that the linter's own files stay out of the source tree.
  cp -r "$src/examples/ansible" "$tmp/lint"
  out=$(cd "$tmp/lint" && HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible timeout -k 10 "$(bound 600)" \
    ansible-lint --offline --profile production --nocolor 2>&1) || fail "ansible-lint: $out"
  grep -q 'Passed with production profile' <<<"$out" || fail "ansible-lint: $out"
  ok "the role passes ansible-lint's production profile"
  exit 0
fi

# --- from a terminal: this script's local mode typed into a tmux pane --------------------------
if [ "$mode" = terminal ]; then
  TMUX_TMP=$tmp
  . "$src/scripts/lib/tmux.sh"
  tmux_used=1
  tmux_start "$tmp"
  tmux_type "QELBAS_TEST_TIMEOUT_FACTOR='${QELBAS_TEST_TIMEOUT_FACTOR:-1}' '$self' '$build' local \
>'$tmp/local.out' 2>&1; echo \$? >'$tmp/local.status'"
  if ! wait_for 1500 test -s "$tmp/local.status"; then
    cat "$tmp/local.out" >&2
    fail "the playbook started at a terminal did not end within $(bound 1500) s: $(tmux_screen)"
  fi
  cat "$tmp/local.out"
  [ "$(cat "$tmp/local.status")" = 0 ] || fail "the playbook started at a terminal failed"
  # The cards' runs had the terminal within reach (/dev/tty, and the playbook's input): none of
  # them may draw on it or wait for a key there.
  ! screen_has "QEL Base Reflash" || fail "a card's run drew on the terminal: $(tmux_screen)"
  ok "the playbook started at a terminal: nothing drawn there, nothing waited for"
  exit 0
fi

# --- the boot-time unit --------------------------------------------------------------------------
if [ "$mode" = local ]; then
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
fi

# --- the cards -----------------------------------------------------------------------------------
export HOME=$tmp/home ANSIBLE_HOME=$tmp/home/.ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible-local \
  ANSIBLE_REMOTE_TEMP=$tmp/ansible-remote ANSIBLE_CONFIG=$tmp/ansible.cfg \
  ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME"
: >"$ANSIBLE_CONFIG"  # Ansible's defaults: no pipelining, a pseudo-terminal over SSH
# new_card NAME: a tool folder as on a service PC (sticky and setgid; the executable and the
# configuration root's when root runs the test), holding the emulator.
new_card() {
  mkdir -m 3775 "$tmp/$1"
  install -m 0755 "$build/QelBas_SPI_sim" "$tmp/$1/"
  install -m 0644 "$src/dist/QelBas_SPI.cfg.example" "$tmp/$1/QelBas_SPI.cfg"
}
"$build/mkjic" "$tmp/Base_3A.jic" --data 0x10100 >/dev/null
"$build/mkjic" "$tmp/Other_3A.jic" --data 0x10100 --seed 7 >/dev/null
for card in blank current other stuck unapproved; do new_card "$card"; done
# programmed_by_hand CARD IMAGE: the card programmed once before, as the fleet update lays it out,
# with IMAGE under the name the update gives its own image.
programmed_by_hand() {
  mkdir -m 0755 "$tmp/$1/images"
  cp "$2" "$tmp/$1/images/Base_3A.jic"
  printf '; Written by the fleet update: the image folder (root'"'"'s alone), then the image.\r\n"%s"\r\n"Base_3A.jic"\r\n' \
    "$tmp/$1/images" >"$tmp/$1/QelBas_SPI.cfg"
  (cd "$tmp/$1" && ./QelBas_SPI_sim /F /SURE /RESET </dev/null >/dev/null) || fail "preparing the card $1"
  rm "$tmp/$1/QelBas_SPI.log"
}
# Running the image's design with the image's content; the same design with other content (a
# rebuilt image that kept its design number).
programmed_by_hand current "$tmp/Base_3A.jic"
programmed_by_hand other "$tmp/Other_3A.jic"
current_before=$(sha256sum <"$tmp/current/QelBas_Sim.flash")
# snapshot CARD...: every name in the cards' folders with its type, mode, owner and size, and
# every file's bytes.
snapshot() {
  (cd "$tmp" && find "$@" -printf '%p %y %m %U %s\n' | sort &&
    find "$@" -type f -print0 | sort -z | xargs -0 sha256sum)
}

# --- this machine's own sshd, on a free loopback port, with keys of the test's own ----------------
if [ "$mode" = ssh ]; then
  sshd=$(PATH=$PATH:/usr/sbin:/sbin command -v sshd) ||
    fail "no sshd: openssh-server is not installed (scripts/test.sh installs it)"
  mkdir -m 0700 "$tmp/ssh"
  ssh-keygen -q -t ed25519 -N '' -C qelbas-test-host -f "$tmp/ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -C qelbas-test-client -f "$tmp/ssh/client_key"
  cp "$tmp/ssh/client_key.pub" "$tmp/ssh/authorized_keys"
  # The host key is known under an alias of its own, so that the relay's port is the same host.
  echo "qelbas-test-sshd $(cut -d' ' -f1,2 "$tmp/ssh/host_key.pub")" >"$tmp/ssh/known_hosts"
  # Root's sshd needs its privilege separation folder, which an sshd never started lacks.
  if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
    mkdir -m 0755 /run/sshd
    made_run_sshd=1
  fi
  free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
  }
  # A port found free may be taken before sshd binds it: then another one.
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$tmp/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $tmp/ssh/host_key
PidFile none
AuthorizedKeysFile $tmp/ssh/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
PrintLastLog no
UseDNS no
Subsystem sftp internal-sftp
EOF
    "$sshd" -D -e -f "$tmp/ssh/sshd_config" 2>"$tmp/ssh/sshd.log" &
    sshd_pid=$!
    listening() { grep -q 'Server listening on' "$tmp/ssh/sshd.log" || ! kill -0 "$sshd_pid" 2>/dev/null; }
    wait_for 30 listening || fail "sshd did not start listening: $(cat "$tmp/ssh/sshd.log")"
    kill -0 "$sshd_pid" 2>/dev/null && break
    wait "$sshd_pid" || true
    sshd_pid=''
    [ "$attempt" = 5 ] && fail "sshd could not listen: $(cat "$tmp/ssh/sshd.log")"
  done
  connection="ansible_host: 127.0.0.1
    ansible_port: $port
    ansible_user: $(id -un)
    ansible_ssh_private_key_file: $tmp/ssh/client_key
    ansible_ssh_common_args: -o HostKeyAlias=qelbas-test-sshd -o UserKnownHostsFile=$tmp/ssh/known_hosts -o IdentitiesOnly=yes"
else
  connection="ansible_connection: local"
fi
# Files only root may write are written through become where the role connects as another
# user; a test run by another user owns its folders and has no become to use.
[ "$(id -u)" = 0 ] || connection="$connection
    qelbas_become_for_files: false"

inventory() {  # the three cards, then the hosts given in the arguments' text
  cat <<EOF
qelbas:
  vars:
    $connection
    qelbas_exe: QelBas_SPI_sim
    qelbas_image: $tmp/Base_3A.jic
    qelbas_fetch_dir: $tmp/fetched
    qelbas_image_sha256: $(sha256sum <"$tmp/Base_3A.jic" | cut -c1-64)
    qelbas_timeout: $(bound 300)
  hosts:
    blank:
      qelbas_dir: $tmp/blank
    current:
      qelbas_dir: $tmp/current
    other:
      qelbas_dir: $tmp/other
    stuck:
      qelbas_dir: $tmp/stuck
      qelbas_environment: {QELBAS_SIM_FAULTS: "stuck=100"}
    unapproved:
      qelbas_dir: $tmp/unapproved
      qelbas_image: $tmp/Other_3A.jic
$*
EOF
}

# play NAME [ARG...]: runs the playbook on inventory_file (inventory.yml unless set), every host in
# one batch unless the ARGs say otherwise, bounded, its output in NAME.out and NAME.err; prints
# "HOST ok changed unreachable failed" per host, from its recap.
play() {
  local status=0 name=$1
  shift
  [ $# -gt 0 ] || set -- -e '{"qelbas_batches": ["100%"]}'
  timeout -k 10 "$(bound 600)" ansible-playbook -i "${inventory_file:-$tmp/inventory.yml}" "$@" \
    "$src/examples/ansible/qelbas_update.yml" >"$tmp/$name.out" 2>"$tmp/$name.err" || status=$?
  set -- "$name"
  [ "$status" != 124 ] || fail "ansible-playbook did not end within $(bound 600) s: $(cat "$tmp/$1.out")"
  sed -n 's/^\([a-z]*\) *: ok=\([0-9]*\) *changed=\([0-9]*\) *unreachable=\([0-9]*\) *failed=\([0-9]*\) .*/\1 \2 \3 \4 \5/p' \
    "$tmp/$1.out" | grep . ||
    fail "ansible-playbook (status $status): $(cat "$tmp/$1.out" "$tmp/$1.err")"
}
# The message the role failed a host with ("status N: ..."), from the playbook's output.
failure_message() {
  /usr/bin/python3 "$src/tests/fleet/read_json.py" failure "$tmp/$1.out" "$2"
}
expect() {  # RECAP LINE-PATTERN WHAT
  grep -q "$2" <<<"$1" || fail "$3: $1"
}
no_screen() {  # NAME: no run drew a screen into the playbook's output
  ! grep -q $'\x1b' "$tmp/$1.out" || fail "control sequences in the playbook's output: $(cat -v "$tmp/$1.out")"
}

cards="blank current other stuck unapproved"
# row REPORT HOST: the host's row in the report, as "result verdict before after status error".
row() {
  /usr/bin/python3 "$src/tests/fleet/read_json.py" row "$tmp/fetched/$1.json" "$2"
}
inventory >"$tmp/inventory.yml"

# A dry run with the differences shown: nothing on any PC changes, and each host says what a real
# run would do (a prediction where the PC does not hold the image yet).
before=$(snapshot $cards)
unapproved_before=$(snapshot unapproved)
plan=$(play plan --check --diff -e '{"qelbas_batches": ["100%"]}')
echo "$plan"
[ "$(snapshot $cards)" = "$before" ] ||
  fail "the dry run changed a card's folder: $(diff <(echo "$before") <(snapshot $cards))"
expect "$plan" '^blank [0-9]* [1-9][0-9]* 0 0$' "the dry run does not say the blank card would change"
expect "$plan" '^current [0-9]* 0 0 0$' "the dry run does not say the current card is up to date"
expect "$plan" '^other [0-9]* [1-9][0-9]* 0 0$' "the dry run does not say the rebuilt image would be written"
expect "$plan" '^stuck [0-9]* [1-9][0-9]* 0 0$' "the dry run does not say the stuck card would change"
expect "$plan" '^unapproved [0-9]* 0 0 1$' "the dry run does not refuse the image not approved"
grep -q '"msg": "changed: the card.s design is not known (a prediction)"' "$tmp/plan.out" ||
  fail "the blank card's plan is not said to be a prediction: $(cat "$tmp/plan.out")"
grep -q '"msg": "ok: the flash holds the image"$' "$tmp/plan.out" ||
  fail "the current card's plan is not the tool's: $(cat "$tmp/plan.out")"
grep -q '"msg": "changed: the card runs the image.s design, last verified with another image (a prediction)"' "$tmp/plan.out" ||
  fail "the rebuilt image's plan does not say why: $(cat "$tmp/plan.out")"
grep -q '^+design: 0x3A$' "$tmp/plan.out" && grep -q '^-design: unknown$' "$tmp/plan.out" ||
  fail "--diff does not show the card's design before and after: $(cat "$tmp/plan.out")"
[ "$(row qelbas-plan current)" = "ok done 0x3A 0x3A 0 " ] ||
  fail "the dry run's row of the current card: $(row qelbas-plan current)"
ok "dry run ($mode): every card's folder byte-identical; blank, rebuilt and stuck would change, current not"

first=$(play first)
echo "$first"
expect "$first" '^blank [0-9]* [1-9][0-9]* 0 0$' "the blank card was not reported changed"
expect "$first" '^current [0-9]* 0 0 0$' "the current card was not reported ok"
expect "$first" '^other [0-9]* [1-9][0-9]* 0 0$' "the card with the rebuilt image was not reported changed"
expect "$first" '^stuck [0-9]* [0-9]* 0 1$' "the stuck card was not reported failed"
expect "$first" '^unapproved [0-9]* 0 0 1$' "the image not approved was not refused"
no_screen first
[ "$(sha256sum <"$tmp/current/QelBas_Sim.flash")" = "$current_before" ] ||
  fail "the current card's flash was written"
[ "$(snapshot unapproved)" = "$unapproved_before" ] || fail "the card whose image is not approved was touched"
msg=$(failure_message first stuck)
grep -q '^status 1: flash programming and verification found 1 error' <<<"$msg" || fail "the stuck card's failure does not carry its result: $msg"
grep -q 'image not approved: .*Other_3A.jic has SHA-256 [0-9a-f]\{64\}, approved [0-9a-f]\{64\}; nothing was copied' "$tmp/first.out" ||
  fail "the refusal does not say why: $(grep unapproved "$tmp/first.out")"
grep -q '^> Data at Add 0x000100:' "$tmp/fetched/stuck/QelBas_SPI.log" ||
  fail "the stuck card's log was not fetched"
for card in blank current other stuck; do
  [ -s "$tmp/fetched/$card/QelBas_SPI.log" ] && [ -s "$tmp/fetched/$card/record.json" ] ||
    fail "the record or the log of $card did not reach the controller"
done
[ ! -e "$tmp/fetched/unapproved/record.json" ] || fail "the refused card has a record"
[ "$(stat -c %U "$tmp/blank/QelBas_SPI.cfg")" = "$(id -un)" ] || fail "the configuration is not the connecting user's"
# The report: a row per host.
for want in "blank:changed pass 0xFF 0x3A 0 " "current:ok pass 0x3A 0x3A 0 " \
  "other:changed pass 0x3A 0x3A 0 " "stuck:failed fail 0xFF - 1 status 1: " \
  "unapproved:failed - - - - image not approved: "; do
  got=$(row qelbas-report "${want%%:*}")
  [ "${got#"${want#*:}"}" != "$got" ] || fail "the report's row of ${want%%:*}: '$got' (expected '${want#*:}...')"
done
[ "$(grep -c . "$tmp/fetched/qelbas-report.csv")" = 6 ] || fail "the CSV report: $(cat "$tmp/fetched/qelbas-report.csv")"
ok "first pass ($mode): blank and rebuilt changed, current ok (flash untouched), stuck failed, unapproved refused untouched; records, logs and report on the controller"

# A dry run after it: only the stuck card is left to change.
again=$(play again --check -e '{"qelbas_batches": ["100%"]}')
echo "$again"
for card in blank current other; do
  expect "$again" "^$card [0-9]* 0 0 0\$" "the dry run after the update finds $card left to change"
done
expect "$again" '^stuck [0-9]* [1-9][0-9]* 0 0$' "the dry run after the update does not find the stuck card"
ok "dry run after the update ($mode): only the stuck card is left to change"

# The rollout in its batches: a first PC that fails leaves every other PC untouched.
new_card firstpc
new_card latera
new_card laterb
cat >"$tmp/batches.yml" <<EOF
qelbas:
  vars:
    $connection
    qelbas_exe: QelBas_SPI_sim
    qelbas_image: $tmp/Base_3A.jic
    qelbas_fetch_dir: $tmp/batches
    qelbas_timeout: $(bound 300)
  hosts:
    firstpc:
      qelbas_dir: $tmp/firstpc
      qelbas_environment: {QELBAS_SIM_FAULTS: "stuck=100"}
    latera:
      qelbas_dir: $tmp/latera
    laterb:
      qelbas_dir: $tmp/laterb
EOF
later_before=$(snapshot latera laterb)
batches=$(inventory_file=$tmp/batches.yml play batches -e qelbas_step_timeout=120)
echo "$batches"
# (Over SSH the first PC has been seen reported unreachable here rather than failed; either stops
# the rollout.)
expect "$batches" '^firstpc [0-9]* [0-9]* \(0 1\|1 0\)$' "the first PC's failure was not reported"
! grep -q '^later' <<<"$batches" || fail "the rollout went on after the first PC failed"
[ "$(snapshot latera laterb)" = "$later_before" ] || fail "a PC after the failed first one was touched"
rows=$(/usr/bin/python3 "$src/tests/fleet/read_json.py" hosts "$tmp/batches/qelbas-report.json")
[ "$rows" = firstpc ] || { grep -q '^firstpc [0-9]* [0-9]* 1 0$' <<<"$batches" && [ -z "$rows" ]; } ||
  fail "the stopped rollout's report: $(cat "$tmp/batches/qelbas-report.csv")"
ok "batches ($mode): a failing first PC stops the rollout, the others untouched, its row in the report"

if [ "$mode" != ssh ]; then
  # Two more failing cards, whose log's name holds a link to a file only its owner reads and a
  # FIFO nobody writes: the role reads neither (no copy, no wait), and the play ends.
  new_card linked
  new_card fifo
  echo "not for the controller" >"$tmp/secret"
  chmod 0600 "$tmp/secret"
  ln -s "$tmp/secret" "$tmp/linked/QelBas_SPI.log"
  mkfifo "$tmp/fifo/QelBas_SPI.log"
  inventory "    linked:
      qelbas_dir: $tmp/linked
      qelbas_environment: {QELBAS_SIM_FAULTS: \"stuck=100\"}
    fifo:
      qelbas_dir: $tmp/fifo
      qelbas_environment: {QELBAS_SIM_FAULTS: \"stuck=100\"}" >"$tmp/inventory.yml"
  second=$(play second)
  expect "$second" '^blank [0-9]* 0 0 0$' "the programmed card was not found up to date"
  expect "$second" '^stuck [0-9]* [0-9]* 0 1$' "the stuck card was not reported failed again"
  expect "$second" '^linked [0-9]* [0-9]* 0 1$' "the card with a link at its log was not reported failed"
  expect "$second" '^fifo [0-9]* [0-9]* 0 1$' "the card with a FIFO at its log was not reported failed"
  [ ! -e "$tmp/fetched/linked/QelBas_SPI.log" ] && [ ! -e "$tmp/fetched/fifo/QelBas_SPI.log" ] ||
    fail "a planted log was fetched"
  ! grep -rq "not for the controller" "$tmp/fetched" || fail "the file behind the link reached the controller"
  [ -L "$tmp/linked/QelBas_SPI.log" ] && [ -p "$tmp/fifo/QelBas_SPI.log" ] || fail "a planted log went"
  ok "second pass ($mode): the programmed card is up to date; a link or FIFO at a failed run's log is not read"
  exit 0
fi

# --- the second pass over SSH: one card's link dropped during its write ---------------------------
# That card's image takes seconds to write on the card's clock (the 4 MB part with the slowest
# erase), so that the link is dropped while the write runs. The relay carries that host's SSH
# connection; the test stops it, by its process id, once the card's marker says its write began.
/usr/bin/python3 "$src/tests/fleet/relay.py" "$tmp/relay.port" "$port" &
relay_pid=$!
wait_for 30 test -s "$tmp/relay.port" || fail "the relay did not start"
"$build/mkjic" "$tmp/Slow_3A.jic" --data 0x40100 >/dev/null
new_card dropped
new_card neighbour
slow='{QELBAS_SIM_PACE: "1", QELBAS_SIM_CHIP: "202016"}'
inventory "    dropped:
      ansible_port: $(cat "$tmp/relay.port")
      qelbas_dir: $tmp/dropped
      qelbas_image: $tmp/Slow_3A.jic
      qelbas_image_sha256: $(sha256sum <"$tmp/Slow_3A.jic" | cut -c1-64)
      qelbas_environment: $slow
    neighbour:
      qelbas_dir: $tmp/neighbour" >"$tmp/inventory.yml"
marker=$tmp/dropped/QelBas_SPI.incomplete
play second >"$tmp/second.recap" &
play_pid=$!
if ! wait_for 300 test -s "$marker"; then
  wait "$play_pid" || true
  fail "the dropped card's write never began: $(cat "$tmp/second.out")"
fi
kill "$relay_pid"
wait "$relay_pid" 2>/dev/null || true
relay_pid=''
[ -s "$marker" ] || fail "the card's write was over before its link dropped: give it a larger image"
wait "$play_pid" || fail "the second pass: $(cat "$tmp/second.out" "$tmp/second.err")"
second=$(cat "$tmp/second.recap")
echo "$second"
expect "$second" '^blank [0-9]* 0 0 0$' "the programmed card was not found up to date"
expect "$second" '^current [0-9]* 0 0 0$' "the current card was not reported ok"
expect "$second" '^stuck [0-9]* [0-9]* 0 1$' "the stuck card was not reported failed again"
expect "$second" '^neighbour [0-9]* [1-9][0-9]* 0 0$' "the card beside the dropped one was not programmed"
# Ansible reports a link lost during a task as the host unreachable, or, inside the role's
# block, as a failure that the role words.
expect "$second" '^dropped [0-9]* [0-9]* \(1 0\|0 1\)$' "the dropped card's host was not reported"
if grep -q '^dropped [0-9]* [0-9]* 0 1$' <<<"$second"; then
  msg=$(failure_message second dropped)
  grep -q '^status none: no result came back from the run (.*ssh.*); a reflash it had begun runs to its end' <<<"$msg" ||
    fail "the dropped card's failure does not say that no result came back: $msg"
fi
no_screen second
[ "$(sha256sum <"$tmp/current/QelBas_Sim.flash")" = "$current_before" ] ||
  fail "the current card's flash was written"

# The dropped card's run goes on without its link: it finishes the write and the verification.
dropped_done() { [ ! -s "$marker" ] && grep -q 'Data FPGA OK' "$tmp/dropped/QelBas_SPI.log"; }
wait_for 300 dropped_done ||
  fail "the dropped card's run did not complete its write: $(cat "$tmp/dropped/QelBas_SPI.log")"
grep -q 'SIGHUP' "$tmp/dropped/QelBas_SPI.log" ||
  fail "the dropped card's log does not note the hang-up: $(cat "$tmp/dropped/QelBas_SPI.log")"
# Once that run has ended (its folder is free again), a check finds the image whole.
check_dropped() {
  (cd "$tmp/dropped" && QELBAS_SIM_CHIP=202016 ./QelBas_SPI_sim /C </dev/null >"$tmp/check.out" 2>&1) &&
    return 0
  grep -q 'in use by' "$tmp/check.out" && return 1
  fail "the dropped card's flash does not hold its image: $(cat "$tmp/check.out")"
}
wait_for 120 check_dropped || fail "the dropped card's run did not end: $(cat "$tmp/check.out")"
grep -q 'flash verified, pass' "$tmp/check.out" || fail "the dropped card's check: $(cat "$tmp/check.out")"
ok "second pass: a link dropped during the write leaves that card whole; the others unaffected"
