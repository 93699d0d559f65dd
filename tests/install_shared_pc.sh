#!/usr/bin/env bash
# The installed package on a service PC shared by a technician (a member of the group qelbas)
# and root, both running the card's executable through the port trap. Run by install_test.sh as
# root in a mount namespace of its own: the scratch root's tool folder and /etc are bound over
# /opt/qelbas-spi, /etc and /var/lib, /run is a fresh tmpfs, so the tool, its configuration link and the
# card's lock sit where the package puts them while the machine's own are never touched.
# Usage: tests/install_shared_pc.sh SCRATCH_ROOT SCRATCH_FOLDER MEMBER OUTSIDER
set -euo pipefail
root=$1 tmp=$2 member=$3 outsider=$4
dir=/opt/qelbas-spi
marker=$dir/QelBas_SPI.incomplete
. "$(dirname "$0")/../scripts/lib/check.sh"

mount -t tmpfs -o mode=0755 qelbas-run /run
mount -t tmpfs -o mode=0755 qelbas-opt /opt
mkdir "$dir"
mount --bind "$root$dir" "$dir"
mount --bind "$root/etc" /etc
mount --bind "$root/var/lib" /var/lib
gid=$(getent group qelbas | cut -d: -f3)
[ -n "$gid" ] || fail "no group qelbas in the scratch root"
id -nG "$member" | grep -qw qelbas || fail "$member is not in the group qelbas"

# A command as USER (with the user's groups), in the tool's folder.
as() {
  local who=$1
  shift
  (cd "$dir" && setpriv --reuid="$(id -u "$who")" --regid="$(id -g "$who")" --init-groups -- "$@")
}
# QelBas_SPI through the port trap as USER, with no terminal; status in $status, output in
# $tmp/run.out. Nothing may hang: a run still going after 10 minutes is a failure.
trapped() {
  local who=$1
  shift
  status=0
  as "$who" env ASAN_OPTIONS=detect_leaks=0 timeout -k 10 600 ./qelbas_porttrap ./QelBas_SPI "$@" \
    </dev/null >"$tmp/run.out" 2>&1 || status=$?
  [ "$status" != 124 ] && [ "$status" != 137 ] || { cat "$tmp/run.out"; fail "$who's QelBas_SPI $* hung"; }
}
expect_pass() {  # WHO SWITCHES...: status 0 and a result line that says pass
  trapped "$@"
  [ "$status" = 0 ] && tail -n 1 "$tmp/run.out" | grep -q ', pass' ||
    { cat "$tmp/run.out"; fail "$1's QelBas_SPI ${*:2} ended with $status"; }
}
flash_byte() { od -An -tx1 -j"$1" -N1 "$dir/QelBas_Sim.flash" | tr -d ' '; }
set_flash_byte() { printf "\\x$2" | dd of="$dir/QelBas_Sim.flash" bs=1 seek="$1" conv=notrunc status=none; }
marker_cleared() { [ ! -s "$marker" ] && [ ! -L "$marker" ]; }  # no marker, or an empty one

# --- The card's lock folder, made by the package's own postinst for the running system --------
postinst=$root/var/lib/dpkg/info/qelbas-spi.postinst
lock_folder_made() {  # HOW
  [ "$(stat -c '%U:%g %a' /run/qelbas-spi)" = "root:$gid 750" ] ||
    fail "$1: /run/qelbas-spi is $(stat -c '%U:%g %a' /run/qelbas-spi)"
  [ "$(stat -c '%U:%g %a %F' /run/qelbas-spi/qelbas_spi.lock)" = "root:$gid 640 regular empty file" ] ||
    fail "$1: the lock file is $(stat -c '%U:%g %a %F' /run/qelbas-spi/qelbas_spi.lock)"
}
if command -v systemd-tmpfiles >/dev/null && [ -d /usr/lib/tmpfiles.d ]; then
  mount --bind "$root/usr/lib/tmpfiles.d" /usr/lib/tmpfiles.d
  "$postinst" configure 1.5.0 >"$tmp/postinst.out" 2>&1 || { cat "$tmp/postinst.out"; fail "postinst"; }
  lock_folder_made "systemd-tmpfiles"
  rm -rf /run/qelbas-spi
fi
mkdir "$tmp/notmpfiles"
for f in /usr/sbin/* /usr/bin/* /sbin/* /bin/*; do
  [ "${f##*/}" = systemd-tmpfiles ] || ln -sf "$f" "$tmp/notmpfiles/" 2>/dev/null || true
done
PATH=$tmp/notmpfiles "$postinst" configure 1.5.0 >"$tmp/postinst.out" 2>&1 ||
  { cat "$tmp/postinst.out"; fail "postinst without systemd-tmpfiles"; }
lock_folder_made "postinst without systemd-tmpfiles"
for who in "$member" "$outsider"; do
  as "$who" sh -c ': >/run/qelbas-spi/squat' 2>/dev/null && fail "$who made a file in the lock folder"
done
ok "the lock folder: root's, the group's to read, nobody else may make a file in it"

# --- What root placed: root's, writable by root alone; the folder sticky and setgid -----------
printf '""\r\n"Base_3A.jic"\r\n' >/etc/qelbas-spi/QelBas_SPI.cfg
[ "$(stat -c '%U:%g %a' "$dir")" = "root:$gid 3775" ] || fail "the folder is $(stat -c '%U:%g %a' "$dir")"
wrong=$(find "$dir" -xdev -mindepth 1 \( ! -user root -o ! -type l -perm /022 \) -printf '%p %u %m\n')
[ -z "$wrong" ] || fail "placed by root but not root's alone: $wrong"
find "$dir" -xdev | sort >"$tmp/placed"
snapshot() {
  while read -r p; do
    stat -c '%n %U:%G %a %F %N' "$p"
    if [ -f "$p" ] && [ ! -L "$p" ]; then sha256sum "$p"; fi
  done <"$tmp/placed"
}
unchanged() {  # WHEN
  snapshot >"$tmp/now"
  cmp -s "$tmp/placed.before" "$tmp/now" || { diff "$tmp/placed.before" "$tmp/now"; fail "$1 changed what root placed"; }
}
snapshot >"$tmp/placed.before"

# --- Positive controls: the member adds an image, runs /F /SURE and /C, writes the log ----------
as "$member" ./mkjic Base_3A.jic --id 3A --data 0x200 >/dev/null || fail "the member cannot add an image"
[ "$(stat -c '%U:%g' "$dir/Base_3A.jic")" = "$member:$gid" ] || fail "the member's image is $(stat -c '%U:%g' "$dir/Base_3A.jic")"
expect_pass "$member" /F /SURE
[ "$(flash_byte 256)" = 5c ] || fail "the member's reflash left flash byte 0x100 $(flash_byte 256)"
grep -q '^  Data FPGA OK' "$dir/QelBas_SPI.log" || fail "the member's log does not say Data FPGA OK"
[ "$(stat -c %g "$dir/QelBas_SPI.log")" = "$gid" ] || fail "the member's log is not the group's"
marker_cleared || fail "the member's verified reflash left the marker"
expect_pass "$member" /C
ok "a member adds an image, reflashes and checks through the port trap, and writes the log"

# The card's history: made by the member's first run for the group, appended to by each run.
history="$dir/QelBas_SPI.history"
[ "$(stat -c '%U:%g %a' "$history")" = "$member:$gid 664" ] ||
  fail "the member's history is $(stat -c '%U:%g %a' "$history")"
records() { grep -c '"event":"ended"' "$history"; }
[ "$(records)" = 2 ] || fail "the member's two runs left $(records) ended records"

# Without a lock folder a member's run ends at start: no other place is tried.
rm -rf /run/qelbas-spi
sha=$(sha256sum <"$dir/QelBas_Sim.flash")
trapped "$member" /F /SURE
[ "$status" = 2 ] && grep -q "cannot use the card's lock folder /run/qelbas-spi: it does not exist; a run of QelBas_SPI as root makes it" "$tmp/run.out" ||
  { cat "$tmp/run.out"; fail "a member's run without the lock folder ended with $status"; }
[ "$(sha256sum <"$dir/QelBas_Sim.flash")" = "$sha" ] || fail "a run that could not start changed the flash"
[ ! -e /tmp/qelbas_spi.lock ] && [ ! -e /run/lock/qelbas_spi.lock ] || fail "a lock was made elsewhere"
ok "without the lock folder a member's run ends at start, flash untouched"

# --- The member tries to rename, replace or remove what root placed -----------------------------
for t in QelBas_SPI QelBas_SPI_sim mkjic qelbas_porttrap QelBas_SPI.cfg QelBas_SPI.cfg.example \
  share bin bin/QelBas_SPI share/qelbas-spi share/qelbas-spi/qelbas-spi-update.service \
  share/qelbas-spi/ansible; do
  as "$member" mv -f "$t" "$t.moved" 2>/dev/null && fail "the member renamed $t"
  as "$member" sh -c "cp /bin/sh '$t.new' && mv -f '$t.new' '$t'" 2>/dev/null &&
    fail "the member replaced $t"
  as "$member" ln -sfn /bin/sh "$t" 2>/dev/null && fail "the member put a link in place of $t"
  as "$member" rm -rf "$t" 2>/dev/null && fail "the member removed $t"
  if [ -f "$dir/$t" ]; then
    as "$member" sh -c "echo '#!/bin/sh' >'$t'" 2>/dev/null && fail "the member wrote into $t"
  fi
done
as "$member" sh -c ': >share/qelbas-spi/added' 2>/dev/null && fail "the member added a file to share/"
as "$member" chmod g+w QelBas_SPI 2>/dev/null && fail "the member changed QelBas_SPI's mode"
find "$dir" -maxdepth 2 -user "$member" \( -name '*.new' -o -name '*.moved' \) -delete
unchanged "the member's attempts"
ok "the member could not rename, replace, remove or write what root placed"

# --- Root's runs through the port trap: the flash programmed, nothing root placed changed -------
set_flash_byte 256 00
as "$member" sh -c 'echo "a reflash of the member did not complete" >QelBas_SPI.incomplete'
[ "$(stat -c %U "$dir/QelBas_SPI.log")" = "$member" ] || fail "the log is not the member's before root's run"
expect_pass root /F /SURE
[ "$(flash_byte 256)" = 5c ] || fail "root's reflash left flash byte 0x100 $(flash_byte 256)"
marker_cleared || fail "root's verified reflash did not clear the member's marker"
# Root's run, without its capabilities and outside the group, cannot open the member's log or
# marker: it makes its own in their place (the folder is root's).
! grep -q 'not written\|not remembered' "$tmp/run.out" ||
  { cat "$tmp/run.out"; fail "root's run did not write its log or marker after the member's"; }
[ "$(stat -c '%U:%g' "$dir/QelBas_SPI.log")" = "root:$gid" ] && grep -q '^  Data FPGA OK' "$dir/QelBas_SPI.log" ||
  fail "root's run did not write its own log: $(stat -c '%U:%g' "$dir/QelBas_SPI.log")"
lock_folder_made "root's run"
expect_pass root /C
unchanged "root's runs"
# Root's run, which holds no capability, appends to the member's history (after the member's
# two runs and the one that could not start without the lock folder): it may not write the
# member's file, and as the folder's owner writes it anew with its record.
[ "$(records)" = 5 ] && [ "$(stat -c '%g %a' "$history")" = "$gid 664" ] &&
  tail -n 1 "$history" | grep -q '"user":"root"' ||
  { cat "$history" "$tmp/run.out"; ls -la "$dir"; fail "root's runs did not append to the member's history"; }
# And a member appends to root's: the history made by root's run is the group's.
rm -f "$history"
expect_pass root /C
[ "$(stat -c '%U:%g %a' "$history")" = "root:$gid 664" ] || fail "root's history is $(stat -c '%U:%g %a' "$history")"
expect_pass "$member" /C
[ "$(records)" = 2 ] && tail -n 1 "$history" | grep -q "\"user\":\"$member\"" ||
  fail "the member's run did not append to root's history"
# /HISTORY as the member: the runs of both, nothing written.
before=$(sha256sum <"$history")
as "$member" ./QelBas_SPI /HISTORY </dev/null >"$tmp/history.out" 2>&1 || fail "/HISTORY as the member failed"
[ "$(grep -c ' /C  flash verified, pass' "$tmp/history.out")" = 2 ] || { cat "$tmp/history.out"; fail "/HISTORY does not show both runs"; }
[ "$(sha256sum <"$history")" = "$before" ] || fail "/HISTORY wrote the history"
ok "members and root append to each other's history; /HISTORY shows both"
ok "root's runs through the port trap: flash programmed and checked, the member's marker cleared, the lock folder made again"

# --- Planted files and markers crossing users: these need the tool's safe open, which refuses ---
# a link, FIFO or second name at the marker and the logs, and clears a marker by writing it empty
# (a member cannot remove root's file in the sticky folder).
planted_files_and_crossed_markers() {
  # A marker root's run left is cleared by the member's verified reflash.
  # Made as root's run makes it: group-writable, so that the group's next run can empty it.
  echo "a reflash of root's did not complete" >"$marker"
  chmod 0664 "$marker"
  set_flash_byte 256 00
  expect_pass "$member" /F /SURE
  ! grep -q 'not written' "$tmp/run.out" || fail "the member's run did not write root's log"
  marker_cleared || fail "the member's verified reflash did not clear root's marker"
  [ "$(flash_byte 256)" = 5c ] || fail "flash byte 0x100 after the member's reflash: $(flash_byte 256)"

  echo "root's own" >/run/secret
  chmod 0600 /run/secret
  local name
  for name in QelBas_SPI.incomplete QelBas_SPI.log QelBas_SPI.history; do
    for kind in link fifo; do
      rm -f "$dir/$name"
      case $kind in
        link) as "$member" ln -s /run/secret "$name" ;;
        fifo) as "$member" mkfifo -m 0666 "$name" ;;
      esac
      set_flash_byte 256 00
      trapped root /F /SURE  # hangs are failures (trapped)
      [ "$(cat /run/secret)" = "root's own" ] && [ "$(stat -c %a /run/secret)" = 600 ] ||
        fail "root's run wrote through a $kind at $name"
      case $kind in
        link) [ -L "$dir/$name" ] || fail "the link at $name went" ;;
        fifo) [ -p "$dir/$name" ] || fail "the FIFO at $name went" ;;
      esac
      [ "$(flash_byte 256)" = 5c ] || { cat "$tmp/run.out"; fail "a $kind at $name kept root's reflash from the flash"; }
    done
  done
  rm -f "$dir/QelBas_SPI.incomplete" "$dir/QelBas_SPI.log" "$dir/QelBas_SPI.history"
  unchanged "the planted files"
  ok "planted links and FIFOs at the marker, the log and the history: nothing written behind them, no wait; markers cleared across users"
}
planted_files_and_crossed_markers

# --- The card's state: kept by every run across users, never through what a member planted ----
state=/var/lib/qelbas-spi
prom=$state/QelBas_SPI.prom
fact=/etc/ansible/facts.d/qelbas_spi.fact
state_says() {  # WHO RUN SUCCESS: the file was last put in place by WHO's run, which passed or not
  [ "$(stat -c '%U:%g %a %F' "$prom")" = "$1:$gid 644 regular file" ] &&
    grep -qx "qelbas_spi_last_run_success{run=\"$2\"} $3" "$prom" ||
    { stat -c '%U:%g %a %F' "$prom"; cat "$prom"; fail "the state after $1's $2 is not $3"; }
}
card_state() {
  [ "$(stat -c '%U:%g %a' "$state")" = "root:$gid 2775" ] || fail "the state folder is $(stat -c '%U:%g %a' "$state")"
  expect_pass "$member" /C
  state_says "$member" check 1
  set_flash_byte 256 00
  expect_pass root /F /SURE
  state_says root reflash 1
  # Not sticky: the member's run replaces root's file, and root's the member's.
  set_flash_byte 256 00
  trapped "$member" /C
  [ "$status" = 1 ] || { cat "$tmp/run.out"; fail "the member's check of a changed flash ended with $status"; }
  state_says "$member" check 0
  set_flash_byte 256 5c
  as "$outsider" cat "$prom" >/dev/null || fail "someone outside the group (node_exporter's user) cannot read the state"
  as "$outsider" sh -c ": >$state/planted" 2>/dev/null && fail "someone outside the group wrote into the state folder"
  ok "the card's state: each run of the member's and root's puts its whole file in place of the other's; everyone reads it"

  # What a member plants at the state's name is replaced, never written through or waited on.
  echo "root's own" >/run/secret
  chmod 0600 /run/secret
  for kind in link fifo folder; do
    rm -rf "$prom"
    case $kind in
      link) as "$member" ln -s /run/secret "$prom" ;;
      fifo) as "$member" mkfifo -m 0666 "$prom" ;;
      folder) as "$member" mkdir "$prom" ;;
    esac
    trapped root /C  # hangs are failures (trapped)
    [ "$status" = 0 ] || { cat "$tmp/run.out"; fail "root's check with a $kind at the state's name ended with $status"; }
    [ "$(cat /run/secret)" = "root's own" ] && [ "$(stat -c %a /run/secret)" = 600 ] ||
      fail "root's run wrote through a $kind at the state's name"
    if [ "$kind" = folder ]; then
      [ -d "$prom" ] && grep -q "card state not kept in $prom: it is a folder" "$tmp/run.out" ||
        { cat "$tmp/run.out"; fail "root's run with a folder at the state's name"; }
    else
      state_says root check 1
    fi
  done
  rm -rf "$prom"
  [ -z "$(find "$state" -mindepth 1 ! -name QelBas_SPI.prom)" ] || fail "temporary files left: $(ls -A "$state")"
  # The state folder itself cannot be swapped: /var/lib is root's alone.
  as "$member" mv "$state" "$state.moved" 2>/dev/null && fail "the member renamed the state folder"
  ok "a link, FIFO or folder a member plants at the state's name: nothing written behind it, no wait"

  # Root's fact gathering runs root's executable by its absolute path and follows nothing a
  # member planted at the names it reads.
  [ "$(stat -c '%U %a' "$fact")" = "root 755" ] || fail "the fact is $(stat -c '%U %a' "$fact")"
  for f in /etc/ansible /etc/ansible/facts.d "$dir/QelBas_SPI"; do
    [ "$(stat -c %u "$f")" = 0 ] && ! find "$f" -maxdepth 0 -perm /022 | grep -q . ||
      fail "$f is not root's alone"
  done
  printf 'a reflash began here\r\n' >/run/secret
  for kind in link fifo; do
    for name in QelBas_SPI.incomplete QelBas_SPI.history; do
      rm -f "$dir/$name"
      case $kind in
        link) as "$member" ln -s /run/secret "$name" ;;
        fifo) as "$member" mkfifo -m 0666 "$name" ;;
      esac
    done
    out=$(timeout -k 10 600 "$fact" </dev/null) || fail "the fact with a $kind planted ended with $?"
    [[ "$out" == *'"reflash_incomplete": false'* ]] || fail "the fact read a $kind a member planted: $out"
  done
  rm -f "$dir/QelBas_SPI.incomplete" "$dir/QelBas_SPI.history"
  as "$member" sh -c 'echo "a reflash did not complete" >QelBas_SPI.incomplete'
  out=$(timeout -k 10 600 "$fact" </dev/null) || fail "the fact ended with $?"
  [[ "$out" == *'"reflash_incomplete": true'* ]] || fail "the fact misses the member's marker: $out"
  rm -f "$dir/QelBas_SPI.incomplete"
  unchanged "the card's state"
  # Root's own secret again, for the cases after this one.
  echo "root's own" >/run/secret
  ok "root's fact gathering: root's executable, no link followed, no FIFO waited on"
}
card_state

# --- Which configuration root's run reads --------------------------------------------------------
# The member's spellings of the name beside root's other spelling, beside a dangling link, and
# alone: root's run reads none of them; it ends at start naming what it refused.
conf=/etc/qelbas-spi/QelBas_SPI.cfg
mkdir -m 0700 /run/rootonly
printf '; root-only\r\n' >/run/rootonly/Base_3E.jic
expect_refusal() {  # WHAT TEXT
  trapped root /F /SURE
  [ "$status" = 2 ] && grep -qF "QelBas_SPI.cfg cannot be read: $2" "$tmp/run.out" ||
    { cat "$tmp/run.out"; fail "root's run with $1 ended with $status"; }
}
sha=$(sha256sum <"$dir/QelBas_Sim.flash")
mv "$dir/QelBas_SPI.cfg" "$dir/QELBAS_SPI.CFG"  # root's link, spelt otherwise
as "$member" sh -c 'printf "\"/run/rootonly\"\r\n\"Base_3E.jic\"\r\n" >qelbas_spi.cfg'
expect_refusal "the member's spelling beside root's" "several spellings of the name: QELBAS_SPI.CFG, qelbas_spi.cfg"
mv "$dir/QELBAS_SPI.CFG" "$dir/QelBas_SPI.cfg"
mv "$conf" "$conf.away"
expect_refusal "a dangling link beside the member's spelling" "it is a symbolic link that leads nowhere"
mv "$conf.away" "$conf"
mv "$dir/QelBas_SPI.cfg" "$tmp/cfg.link"
expect_refusal "only the member's spelling" "qelbas_spi.cfg is another user's"
mv "$tmp/cfg.link" "$dir/QelBas_SPI.cfg"
[ "$(sha256sum <"$dir/QelBas_Sim.flash")" = "$sha" ] || fail "a refused configuration changed the flash"
as "$member" rm -f qelbas_spi.cfg
expect_pass root /C
ok "root's run reads no spelling of the member's: beside root's, beside a dangling link, alone"

# --- mkjic run by root on a name the member planted ----------------------------------------------
as "$member" ln -s /run/secret planted.jic
status=0
(cd "$dir" && ./mkjic planted.jic --id 3A --data 0x200) >"$tmp/run.out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q 'mkjic: cannot write planted.jic: it is a symbolic link' "$tmp/run.out" ||
  { cat "$tmp/run.out"; fail "root's mkjic on the member's link ended with $status"; }
[ "$(cat /run/secret)" = "root's own" ] || fail "root's mkjic wrote through the member's link"
as "$member" rm -f planted.jic
ok "root's mkjic refuses the member's link"

# --- The emulator: a user outside the group holding a lock on the folder --------------------------
# One process, so that its id is the holder's: the subshell becomes setpriv, which becomes python.
(cd "$dir" && exec setpriv --reuid="$(id -u "$outsider")" --regid="$(id -g "$outsider")" --init-groups -- \
  /usr/bin/python3 -c 'import fcntl, os, time
fd = os.open(".", os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
time.sleep(600)') &
holder=$!
ino=$(stat -c %i "$dir")
held() { grep -q "FLOCK .*:$ino " /proc/locks; }
for _ in $(seq 1 600); do held && break; sleep 0.1; done
held || { kill "$holder"; fail "the outsider's lock on the folder was not taken"; }
status=0
as "$member" env ASAN_OPTIONS=detect_leaks=0 timeout -k 10 600 ./QelBas_SPI_sim /C </dev/null >"$tmp/run.out" 2>&1 || status=$?
kill "$holder"
wait "$holder" 2>/dev/null || true
[ "$status" = 0 ] || { cat "$tmp/run.out"; fail "the outsider's lock on the folder stopped the member's emulator ($status)"; }
[ "$(stat -c %a "$dir/QelBas_Sim.lock")" = 660 ] || fail "the emulator's lock is open to others: $(stat -c %a "$dir/QelBas_Sim.lock")"
as "$outsider" flock -n "$dir/QelBas_Sim.lock" true 2>/dev/null && fail "the outsider took the emulator's lock"
ok "a lock on the folder by a user outside the group stops no emulator; the emulator's lock is the group's"

# --- The flash file shrunk by the member under root's run of the emulator -------------------------
# A write that lasts (a large image, the chip with the slowest erase, on the card's clock), on a
# flash file that root's run makes and the group may write. (The port trap maps the flash file
# the same way; through it, the time-out that follows takes minutes of traced status reads.)
as "$member" ./mkjic Slow_3A.jic --id 3A --data 0x40100 >/dev/null
cp "$conf" "$tmp/conf.saved"
printf '""\r\n"Slow_3A.jic"\r\n' >"$conf"
rm -f "$marker"
(
  st=0
  cd "$dir" && QELBAS_SIM_PACE=1 QELBAS_SIM_CHIP=202016 QELBAS_SIM_FLASH=$dir/slow.flash \
    ASAN_OPTIONS=detect_leaks=0 timeout -k 10 600 ./QelBas_SPI_sim /F /SURE \
    </dev/null >"$tmp/shrunk.out" 2>&1 || st=$?
  echo "$st" >"$tmp/shrunk.status"
) &
runner=$!
for _ in $(seq 1 6000); do [ -s "$marker" ] && break; sleep 0.1; done
as "$member" truncate -s 4096 slow.flash
wait "$runner" || true
st=$(cat "$tmp/shrunk.status")
[ "$st" = 1 ] && tail -n 1 "$tmp/shrunk.out" | grep -q '^QelBas_SPI /F /SURE: .*, fail, ' ||
  { cat "$tmp/shrunk.out"; fail "root's run over a shrunk flash file ended with $st"; }
grep -q 'flash file was shrunk while it ran' "$tmp/shrunk.out" || fail "the trap did not say the flash file was shrunk"
cp "$tmp/conf.saved" "$conf"
rm -f "$dir/slow.flash" "$dir/slow.flash.fpga"
ok "a flash file shrunk under root's run: the run fails with its result line, no bus error"

# --- The fleet role run by root, with the member in the folder -----------------------------------
# Where ansible-core is installed (the fleet test installs it): the member plants a link at the
# image folder's name, then a link and a FIFO at a failing run's log. Nothing root owns changes,
# nothing is read behind the planted names, every play ends within its bound.
if command -v ansible-playbook >/dev/null; then
  export HOME=$tmp/ansible-home ANSIBLE_HOME=$tmp/ansible-home/.ansible ANSIBLE_LOCAL_TEMP=$tmp/ansible-local \
    ANSIBLE_REMOTE_TEMP=$tmp/ansible-remote ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_NOCOLOR=1 \
    ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 PYTHONDONTWRITEBYTECODE=1
  mkdir -p "$HOME"
  "$dir/mkjic" "$tmp/Role_3A.jic" --id 3A --data 0x200 >/dev/null
  "$dir/mkjic" "$tmp/Role_3B.jic" --id 3B --data 0x200 >/dev/null  # a design the card does not run
  mkdir -m 0700 /run/rootdir
  echo "root's only" >/run/rootdir/keep
  role_play() {  # NAME IMAGE ENVIRONMENT: the role on this PC as root; recap "ok changed unreachable failed"
    cat >"$tmp/role-inventory.yml" <<EOI
qelbas:
  hosts:
    pc:
      ansible_connection: local
      qelbas_exe: QelBas_SPI_sim
      qelbas_image: $tmp/$2
      qelbas_fetch_dir: $tmp/role-fetched
      qelbas_timeout: 300
      qelbas_environment: $3
EOI
    local rc=0
    timeout -k 10 900 ansible-playbook -i "$tmp/role-inventory.yml" \
      "$dir/share/qelbas-spi/ansible/qelbas_update.yml" >"$tmp/$1.out" 2>&1 || rc=$?
    [ "$rc" != 124 ] || fail "the role's play $1 did not end within its bound"
    sed -n 's/^pc *: ok=\([0-9]*\) *changed=\([0-9]*\) *unreachable=\([0-9]*\) *failed=\([0-9]*\) .*/\1 \2 \3 \4/p' "$tmp/$1.out"
  }
  rootdir_kept() {
    [ "$(stat -c '%U %a' /run/rootdir)" = "root 700" ] && [ "$(cat /run/rootdir/keep)" = "root's only" ] &&
      [ "$(ls /run/rootdir)" = keep ] || fail "$1 changed root's folder"
  }
  as "$member" ln -s /run/rootdir images
  recap=$(role_play planted-images Role_3A.jic '{}')
  grep -q ' 0 1$' <<<"$recap" || { cat "$tmp/planted-images.out"; fail "the role went on past the member's image folder: $recap"; }
  rootdir_kept "the role with the member's link at the image folder"
  as "$member" rm images
  recap=$(role_play good Role_3A.jic '{}')
  grep -q ' 0 0$' <<<"$recap" || { cat "$tmp/good.out"; fail "the role on the shared PC: $recap"; }
  [ "$(stat -c '%U %A' "$dir/images")" = "root drwxr-sr-x" ] || fail "the image folder is $(stat -c '%U %A' "$dir/images")"
  [ "$(stat -c '%U %a' "$dir/images/Role_3A.jic")" = "root 644" ] || fail "the image is $(stat -c '%U %a' "$dir/images/Role_3A.jic")"
  grep -q "^\"$dir/images\"" "$conf" || fail "the configuration does not name the image folder: $(cat "$conf")"
  [ -L "$dir/QelBas_SPI.cfg" ] || fail "the role replaced the configuration's link"
  [ -s "$tmp/role-fetched/pc/QelBas_SPI.log" ] && [ -s "$tmp/role-fetched/pc/record.json" ] ||
    fail "the passing run's log and record did not reach the controller"
  for kind in link fifo; do
    rm -f "$dir/QelBas_SPI.log"
    rm -rf "$tmp/role-fetched"
    case $kind in
      link) as "$member" ln -s /run/rootdir/keep QelBas_SPI.log ;;
      fifo) as "$member" mkfifo -m 0666 QelBas_SPI.log ;;
    esac
    recap=$(role_play "log-$kind" Role_3B.jic '{QELBAS_SIM_FAULTS: "stuck=100"}')
    grep -q ' 0 1$' <<<"$recap" || { cat "$tmp/log-$kind.out"; fail "the failing run with a $kind at its log: $recap"; }
    [ ! -e "$tmp/role-fetched/pc/QelBas_SPI.log" ] && ! grep -rq "root's only" "$tmp/role-fetched" ||
      fail "the role fetched what stood behind a $kind at the log"
    rootdir_kept "the role with a $kind at the log"
  done
  rm -f "$dir/QelBas_SPI.log"
  ok "the role run by root: the member's image folder refused, a link or FIFO at the log not read, root's folder untouched"
else
  echo "note: ansible-playbook is not installed: the role is not run on the shared PC"
fi
