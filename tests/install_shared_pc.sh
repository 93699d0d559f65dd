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
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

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
expect_pass root /F /SURE
[ "$(flash_byte 256)" = 5c ] || fail "root's reflash left flash byte 0x100 $(flash_byte 256)"
marker_cleared || fail "root's verified reflash did not clear the member's marker"
lock_folder_made "root's run"
expect_pass root /C
unchanged "root's runs"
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
  marker_cleared || fail "the member's verified reflash did not clear root's marker"
  [ "$(flash_byte 256)" = 5c ] || fail "flash byte 0x100 after the member's reflash: $(flash_byte 256)"

  echo "root's own" >/run/secret
  chmod 0600 /run/secret
  local name
  for name in QelBas_SPI.incomplete QelBas_SPI.log; do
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
  rm -f "$dir/QelBas_SPI.incomplete" "$dir/QelBas_SPI.log"
  unchanged "the planted files"
  ok "planted links and FIFOs at the marker and the log: nothing written behind them, no wait; markers cleared across users"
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
  ok "root's fact gathering: root's executable, no link followed, no FIFO waited on"
}
card_state
