#!/usr/bin/env bash
# Installs the tool as a service PC gets it and runs it there:
#   1. `cmake --install` into a scratch prefix: the executables, the example configuration, the
#      manual pages and the links in bin; a second install keeps the operator's configuration and
#      logs; the installed emulator executable, started through its link from another folder in a
#      real 80 x 25 terminal, finds its files in its own folder;
#   2. the Debian package (cpack): its dependencies, its files, lintian's verdict (no error, no
#      warning), and, as root, dpkg installing, removing and purging it in a scratch root with its
#      maintainer scripts really run: the group, the folder's and the executable's modes, the port
#      grant (or its refusal, said without failing), the configuration link; removal keeps the
#      operator's files, purge takes back the link, the group's rights and an unused group.
# Usage: tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
TMUX_TMP=$(mktemp -d /tmp/qelbas-install-XXXXXX)
. "$src/scripts/lib/tmux.sh"
trap 'tmux_stop; rm -rf "$TMUX_TMP"' EXIT
tmp=$TMUX_TMP
. "$src/scripts/lib/check.sh"

for tool in cpack dpkg-deb dpkg-shlibdeps file groff tmux lintian; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (scripts/test.sh installs it: dpkg-dev file groff-base tmux lintian)"
done

programs=(QelBas_SPI_sim mkjic)
for p in QelBas_SPI qelbas_porttrap; do [ -x "$build/$p" ] && programs+=("$p"); done

# --- 1. cmake --install -----------------------------------------------------------------------
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.out"
for p in "${programs[@]}"; do
  [ -x "$prefix/$p" ] || fail "$p not installed in the prefix"
  [ "$(readlink -f "$prefix/bin/$p")" = "$prefix/$p" ] || fail "bin/$p does not lead to $prefix/$p"
done
cmp -s "$prefix/QelBas_SPI.cfg" "$src/dist/QelBas_SPI.cfg.example" ||
  fail "the first install did not write the example configuration"
[ -f "$prefix/QelBas_SPI.cfg.example" ] || fail "no QelBas_SPI.cfg.example"
for page in QelBas_SPI QelBas_SPI_sim mkjic qelbas_porttrap; do
  [ -f "$prefix/share/man/man1/$page.1" ] || fail "no manual page $page.1"
  warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "the manual page $page.1 has faults: $warnings"
done
printf '; the operator'"'"'s own\r\n""\r\n"Base_7C.jic"\r\n' >"$prefix/QelBas_SPI.cfg"
printf 'a log\r\n' >"$prefix/QelBas_SPI.log"
cp "$prefix/QelBas_SPI.cfg" "$tmp/cfg.saved"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.out"
cmp -s "$prefix/QelBas_SPI.cfg" "$tmp/cfg.saved" || fail "a second install changed the configuration"
[ "$(cat "$prefix/QelBas_SPI.log")" = $'a log\r' ] || fail "a second install changed a log"
# A configuration under another spelling is kept: an install never adds one beside it.
prefix2=$tmp/prefix2
mkdir -p "$prefix2" && echo '""' >"$prefix2/qelbas_spi.CFG"
cmake --install "$build" --prefix "$prefix2" >"$tmp/install.out"
[ ! -e "$prefix2/QelBas_SPI.cfg" ] || fail "an install added QelBas_SPI.cfg beside qelbas_spi.CFG"
ok "cmake --install: ${programs[*]}, links in bin, configuration kept"

# The installed emulator executable, started through its link from another folder: it finds its
# configuration and image in its own folder and writes its flash file and log there.
printf '""\r\n"Base_3A.jic"\r\n' >"$prefix/QelBas_SPI.cfg"
"$prefix/bin/mkjic" "$prefix/Base_3A.jic" --id 3A --data 100000
mkdir "$tmp/elsewhere"
tmux_start "$tmp/elsewhere"
tmux_type "'$prefix/bin/QelBas_SPI_sim' /F /SURE /RESET; echo \$? >'$tmp/status1'"
tmux_wait 300 test -s "$tmp/status1" || { tmux_screen; fail "the reflash did not end"; }
[ "$(cat "$tmp/status1")" = 0 ] || { tmux_screen; fail "the reflash ended with $(cat "$tmp/status1")"; }
[ "$(stat -c %s "$prefix/QelBas_Sim.flash")" = $((4 << 20)) ] || fail "no 4 MB flash file in $prefix"
# Window byte 0x100 carries the design identifier 3A; the flash holds it bit-reversed (5C).
[ "$(od -An -tx1 -j256 -N1 "$prefix/QelBas_Sim.flash" | tr -d ' ')" = 5c ] || fail "flash byte 0x100"
grep -q '^  Data FPGA OK' "$prefix/QelBas_SPI.log" || fail "the log does not say Data FPGA OK"
tmux_type "'$prefix/bin/QelBas_SPI_sim'; echo \$? >'$tmp/status2'"
tmux_wait_text 60 "Current FPGA ID: 0x3A" || fail "the next start does not show the new design"
tmux_keys x
tmux_wait 60 test -s "$tmp/status2" || fail "the usage screen did not end"
[ "$(cat "$tmp/status2")" = 0 ] || fail "the usage screen ended with $(cat "$tmp/status2")"
[ -z "$(ls "$tmp/elsewhere")" ] || fail "files written into the shell's folder: $(ls "$tmp/elsewhere")"
tmux_stop
ok "the installed QelBas_SPI_sim programs its flash and finds its files in $prefix"

# --- 2. The Debian package --------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.out" 2>&1 ||
  { cat "$tmp/cpack.out"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/qelbas-spi_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
wanted=(passwd libcap2-bin adduser)
# A dynamically linked build depends on the libraries it links.
file -L "$build/QelBas_SPI_sim" | grep -q 'dynamically linked' && wanted+=(libc6 libstdc++6)
for dep in "${wanted[@]}"; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
[[ "$(dpkg-deb -f "$deb" Maintainer)" =~ ^[^@]+\ \<[^@\ ]+@[^@\ ]+\.[a-z]+\>$ ]] ||
  fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's,^\./,/,' >"$tmp/contents"
grep -qx '/opt/qelbas-spi/QelBas_SPI\.cfg\.example' "$tmp/contents" || fail "no example configuration"
grep -i '^/opt/.*\(qelbas_spi\.cfg\|\.log\|\.txt\|\.flash\|\.jic\)$' "$tmp/contents" &&
  fail "the package owns an operator's file"
[ "$(grep '^/usr/bin/.' "$tmp/contents")" = /usr/bin/QelBas_SPI ] ||
  fail "/usr/bin holds more than QelBas_SPI: $(grep '^/usr/bin/.' "$tmp/contents" | tr '\n' ' ')"
grep '/man/.*\.[1-9]$' "$tmp/contents" && fail "uncompressed manual pages"
for page in /usr/share/man/man1/QelBas_SPI.1.gz /opt/qelbas-spi/share/man/man1/QelBas_SPI_sim.1.gz \
  /opt/qelbas-spi/share/man/man1/mkjic.1.gz /opt/qelbas-spi/share/man/man1/qelbas_porttrap.1.gz \
  /usr/share/doc/qelbas-spi/copyright /usr/share/doc/qelbas-spi/changelog.gz \
  /usr/lib/tmpfiles.d/qelbas-spi.conf /etc/ansible/facts.d/qelbas_spi.fact; do
  grep -qx "$page" "$tmp/contents" || fail "the package lacks $page"
done
dpkg-deb -e "$deb" "$tmp/control"
[ "$(cat "$tmp/control/conffiles")" = $'/etc/qelbas-spi/QelBas_SPI.cfg\n/etc/ansible/facts.d/qelbas_spi.fact' ] ||
  fail "conffiles: $(cat "$tmp/control/conffiles")"

# The distribution's own check: no error and no warning.
lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$tmp/lintian.out" 2>&1 ||
  { cat "$tmp/lintian.out"; fail "lintian"; }
grep -E '^[EW]: ' "$tmp/lintian.out" && fail "lintian reports errors or warnings"
ok "package: dependencies, files, lintian"

# dpkg itself, as root, in a scratch root: its own package database, the maintainer scripts run
# by dpkg outside a chroot with DPKG_ROOT set (as for any installation into another root), the
# system's users and groups copied in.
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: dpkg -i/-r/-P of the package need root"
  exit 0
fi
root=$tmp/root
dir=$root/opt/qelbas-spi
conf=$root/etc/qelbas-spi/QelBas_SPI.cfg
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
for f in group gshadow login.defs; do
  [ -e "/etc/$f" ] && cp -p "/etc/$f" "$root/etc/$f"
done
sed -i '/^qelbas:/d' "$root/etc/group" "$root/etc/gshadow"
# The scratch root holds no other package (--force-depends), and an i386 package is installed
# there from an x86-64 machine as well (--force-architecture).
dpkg_root() {  # dpkg ACTION...: output in $tmp/dpkg.out
  dpkg --root="$root" --force-script-chrootless --force-depends --force-architecture "$@" \
    >"$tmp/dpkg.out" 2>&1 || { cat "$tmp/dpkg.out"; fail "dpkg $*"; }
}
state() { dpkg --root="$root" -s qelbas-spi 2>/dev/null | sed -n 's/^Status: //p'; }
group_line() { grep "^qelbas:" "$root/etc/group" || true; }
owner() { stat -c '%U:%g %a' "$1"; }

# Installation: the group, the folder the group's, QelBas_SPI for root and the group only with its
# port grant, the configuration linked to the conffile.
dpkg_root -i "$deb"
[ "$(state)" = "install ok installed" ] || fail "after dpkg -i: $(state)"
gid=$(group_line | cut -d: -f3)
[ -n "$gid" ] || fail "no group qelbas after the installation"
grep -q "add each technician who may drive the card with: adduser NAME qelbas" "$tmp/dpkg.out" ||
  fail "the installation does not say how to add a technician: $(cat "$tmp/dpkg.out")"
[ "$(owner "$dir")" = "root:$gid 3775" ] || fail "the folder is $(owner "$dir")"
if [ -x "$dir/QelBas_SPI" ]; then
  [ "$(owner "$dir/QelBas_SPI")" = "root:$gid 750" ] || fail "QelBas_SPI is $(owner "$dir/QelBas_SPI")"
  if grep -q "granted cap_sys_rawio to /opt/qelbas-spi/QelBas_SPI" "$tmp/dpkg.out"; then
    getcap "$dir/QelBas_SPI" | grep -q 'cap_sys_rawio[=+]ep' ||
      fail "the installation says granted, but: $(getcap "$dir/QelBas_SPI")"
  else
    grep -q "NOT granted cap_sys_rawio" "$tmp/dpkg.out" ||
      fail "neither granted the capability nor said why: $(cat "$tmp/dpkg.out")"
    echo "note: the grant was refused here: $(grep 'NOT granted' "$tmp/dpkg.out")"
  fi
  # Without setcap the installation still succeeds and says what to do.
  mkdir "$tmp/nosetcap"
  for f in /usr/sbin/* /usr/bin/* /sbin/* /bin/*; do
    [ "${f##*/}" = setcap ] || ln -sf "$f" "$tmp/nosetcap/" 2>/dev/null || true
  done
  PATH=$tmp/nosetcap DPKG_ROOT=$root DPKG_ADMINDIR=$root/var/lib/dpkg \
    "$root/var/lib/dpkg/info/qelbas-spi.postinst" configure 1.5.0 >"$tmp/postinst.out" 2>&1 ||
    fail "postinst failed without setcap: $(cat "$tmp/postinst.out")"
  grep -q "setcap (package libcap2-bin) is not installed" "$tmp/postinst.out" ||
    fail "postinst without setcap said: $(cat "$tmp/postinst.out")"
fi
[ "$(readlink "$dir/QelBas_SPI.cfg")" = /etc/qelbas-spi/QelBas_SPI.cfg ] ||
  fail "QelBas_SPI.cfg does not lead to the conffile"
cmp -s "$conf" "$dir/QelBas_SPI.cfg.example" || fail "the conffile is not the example"
[ "$(readlink "$root/usr/bin/QelBas_SPI")" = /opt/qelbas-spi/QelBas_SPI ] || fail "/usr/bin/QelBas_SPI"
# The card's state: its folder the group's, not sticky, readable by all; the fact root's, calling
# the card's executable by its absolute path.
[ "$(owner "$root/var/lib/qelbas-spi")" = "root:$gid 2775" ] ||
  fail "the state folder is $(owner "$root/var/lib/qelbas-spi")"
[ "$(stat -c '%U:%g %a %s' "$root/var/lib/qelbas-spi/QelBas_SPI.prom")" = "root:$gid 644 0" ] ||
  fail "the state file is $(stat -c '%U:%g %a %s' "$root/var/lib/qelbas-spi/QelBas_SPI.prom")"
fact=$root/etc/ansible/facts.d/qelbas_spi.fact
[ "$(stat -c '%U:%G %a' "$fact")" = "root:root 755" ] || fail "the fact is $(stat -c '%U:%G %a' "$fact")"
[ "$(grep -v '^#' "$fact")" = "exec /opt/qelbas-spi/QelBas_SPI /STATE" ] || fail "the fact runs: $(grep -v '^#' "$fact")"
[ ! -e "$root/var/lib/prometheus" ] || fail "a node_exporter folder was made"
# An upgrade (here the same version again) unpacks a fresh executable: the group's mode and the
# grant are made again, the folder and the link kept. node_exporter installed meanwhile gets its
# link to the card's state.
mkdir -p "$root/var/lib/prometheus/node-exporter"
dpkg_root -i "$deb"
[ "$(readlink "$root/var/lib/prometheus/node-exporter/qelbas_spi.prom")" = /var/lib/qelbas-spi/QelBas_SPI.prom ] ||
  fail "no link for node_exporter: $(cat "$tmp/dpkg.out")"
[ "$(owner "$dir")" = "root:$gid 3775" ] || fail "after an upgrade the folder is $(owner "$dir")"
if [ -x "$dir/QelBas_SPI" ]; then
  [ "$(owner "$dir/QelBas_SPI")" = "root:$gid 750" ] || fail "after an upgrade QelBas_SPI is $(owner "$dir/QelBas_SPI")"
  if grep -q "granted cap_sys_rawio to" "$tmp/dpkg.out"; then
    getcap "$dir/QelBas_SPI" | grep -q 'cap_sys_rawio[=+]ep' || fail "the upgrade says granted, but no grant"
  fi
fi
[ -L "$dir/QelBas_SPI.cfg" ] || fail "an upgrade lost the configuration link"
ok "dpkg -i: group qelbas ($gid), folder and QelBas_SPI the group's, configuration linked; upgrade alike"

# The operator's work: the configuration edited, an image, logs (made group-owned by the folder).
printf '""\r\n"Base_3A.jic"\r\n' >"$conf"
for f in Base_3A.jic QelBas_SPI.log QelBas_Sim.flash; do echo "$f" >"$dir/$f"; done
[ "$(stat -c %g "$dir/QelBas_SPI.log")" = "$gid" ] || fail "a log in the folder is not the group's"

dpkg_root -r qelbas-spi
[ "$(state)" = "deinstall ok config-files" ] || fail "after dpkg -r: $(state)"
[ ! -e "$dir/QelBas_SPI" ] && [ ! -L "$root/usr/bin/QelBas_SPI" ] || fail "dpkg -r left the executable"
for f in Base_3A.jic QelBas_SPI.log QelBas_Sim.flash; do
  [ "$(cat "$dir/$f")" = "$f" ] || fail "dpkg -r lost $f"
done
grep -q Base_3A "$conf" && [ -L "$dir/QelBas_SPI.cfg" ] || fail "dpkg -r lost the configuration"
[ -n "$(group_line)" ] || fail "dpkg -r removed the group"
ok "dpkg -r: the configuration, image and logs are kept; purge is still possible"

dpkg_root -P qelbas-spi
[ -z "$(state)" ] || fail "after dpkg -P: $(state)"
[ ! -e "$conf" ] && [ ! -L "$dir/QelBas_SPI.cfg" ] || fail "dpkg -P left the configuration or its link"
for f in Base_3A.jic QelBas_SPI.log QelBas_Sim.flash; do
  [ "$(cat "$dir/$f")" = "$f" ] || fail "dpkg -P lost $f"
  [ "$(stat -c %g "$dir/$f")" = 0 ] || fail "dpkg -P left $f to the group"
done
[ "$(owner "$dir")" = "root:0 755" ] || fail "after dpkg -P the folder is $(owner "$dir")"
[ -z "$(group_line)" ] || fail "dpkg -P kept the unused group: $(group_line)"
[ ! -e "$root/var/lib/qelbas-spi" ] && [ ! -L "$root/var/lib/prometheus/node-exporter/qelbas_spi.prom" ] ||
  fail "dpkg -P left the card's state or node_exporter's link"
[ ! -e "$root/etc/ansible/facts.d/qelbas_spi.fact" ] || fail "dpkg -P left the fact"
ok "dpkg -P: link, group's rights, group, card's state and fact gone; image and logs kept"

# Again, with the operator's own configuration (another spelling) and a technician in the group:
# the configuration is neither linked over nor removed, and the group stays with its member.
printf '""\r\n"Base_3B.jic"\r\n' >"$dir/qelbas_spi.CFG"
dpkg_root -i "$deb"
[ ! -e "$dir/QelBas_SPI.cfg" ] && [ ! -L "$dir/QelBas_SPI.cfg" ] || fail "the installation linked a configuration beside qelbas_spi.CFG"
sed -i 's/^qelbas:\([^:]*\):\([^:]*\):$/qelbas:\1:\2:technician/' "$root/etc/group"
dpkg_root -P qelbas-spi
grep -q Base_3B "$dir/qelbas_spi.CFG" || fail "dpkg -P lost the operator's configuration"
[ "$(group_line | cut -d: -f4)" = technician ] || fail "dpkg -P removed a group with a member"
grep -q "the group qelbas keeps its members (technician)" "$tmp/dpkg.out" ||
  fail "dpkg -P does not say why the group stays: $(cat "$tmp/dpkg.out")"
ok "dpkg -i/-P beside the operator's configuration and a technician in the group"

# --- 3. A service PC shared by a technician and root --------------------------------------------
# A fresh scratch root with the whole of the machine's /etc (the tool reads the group database,
# the technician logs in through it), a technician in the group qelbas and a user outside it;
# then tests/install_shared_pc.sh in a mount namespace of its own runs the card's executable
# through the port trap as both.
if [ ! -x "$build/QelBas_SPI" ] || [ ! -x "$build/qelbas_porttrap" ]; then
  echo "SKIP: the shared service PC needs QelBas_SPI and qelbas_porttrap"
  exit 0
fi
if ! unshare -m true 2>/dev/null || ! command -v setpriv >/dev/null; then
  echo "SKIP: the shared service PC needs a private mount namespace (unshare -m) and setpriv"
  exit 0
fi
trap_probe=$(QELBAS_SIM_FLASH=$tmp/probe.flash "$build/qelbas_porttrap" /bin/true 2>&1 </dev/null || true)
if grep -q ptrace <<<"$trap_probe"; then
  echo "SKIP: the shared service PC needs ptrace: $trap_probe"
  exit 0
fi
root=$tmp/shared
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
cp -a /etc "$root/etc"
member=qelbas-tech outsider=qelbas-other
for name in qelbas "$member" "$outsider"; do
  sed -i "/^$name:/d" "$root/etc/group" "$root/etc/gshadow" "$root/etc/passwd" "$root/etc/shadow"
done
for name in "$member" "$outsider"; do
  useradd --prefix "$root" --no-create-home --user-group --shell /bin/sh "$name"
done
dpkg_root -i "$deb"
usermod --prefix "$root" -a -G qelbas "$member"
unshare -m --propagation private \
  "$src/tests/install_shared_pc.sh" "$root" "$tmp" "$member" "$outsider" ||
  fail "the shared service PC"
